// The host-type cache that binding units ask for the registration record of
// a host type: one getter and one cell per type. The first request registers
// the type through one of five registration operations (implemented over
// the identifier register in HostTypeCache.cpp); every request checks that
// the caller means the type the cell holds. The getters are rows of the tables below: a unit that
// brings a new host class, interface or simple type adds its row.
#pragma once
#include "IdentReg/HostTypes.h"
#include "Rtl/Object.h"
#include "Utils/VarRecIndexesClasses.h"

namespace IdentReg {

// Host classes with a getter: Get<Name>(CheckClass), cell F<Name>.
#define IDENTREG_CLASS_TYPES(X) \
    X(TObject)                  \
    X(Exception)                \
    X(EOSError)                 \
    X(EVariantError)            \
    X(EOutOfMemory)             \
    X(TTextColumnManager)       \
    X(TStringDictionary)        \
    X(TBoxedValueMappingHashIndex) \
    UTILS_MAPPING_CLASSES(X)    \
    X(TStrings)                 \
    X(TStringList)              \
    X(TCustomIniFile)           \
    X(TMemIniFile)              \
    X(TIniFile)                 \
    X(TBits)                    \
    X(TInterfaceList)           \
    X(TCodeParser)              \
    X(TExtendedList)            \
    X(TInt64List)               \
    X(TTask)                    \
    X(TDirectoryIterateInfo)    \
    X(TFile)                    \
    X(TDirectory)               \
    X(TFileSelectionFile)       \
    X(TFileSelectionDirectory)  \
    X(TProcessInfo)             \
    X(TVolume)                  \
    X(TBaseSegment)             \
    X(TSegment)                 \
    X(TEncoding)                \
    X(TPersistent)              \
    X(TCollection)              \
    X(TOwnedCollection)         \
    X(TCollectionItem)          \
    X(TComponent)               \
    X(TIdInitializerComponent) \
    X(TIdBaseComponent) \
    X(TIdComponent) \
    X(TIdReply) \
    X(TIdConnectionIntercept) \
    X(TIdIOHandler) \
    X(TIdEMailAddressItem) \
    X(TIdEMailAddressList) \
    X(TIdMessagePart) \
    X(TIdAttachment) \
    X(TIdText) \
    X(TIdMessageParts) \
    X(TIdHeaderList) \
    X(TIdMIMEBoundary) \
    X(TIdMessage) \
    X(TIdTCPConnection) \
    X(TIdTCPClientCustom) \
    X(TIdExplicitTLSClient) \
    X(TIdMessageClient) \
    X(TIdSMTPBase) \
    X(TIdSMTP) \
    X(TStream)                  \
    X(THandleStream)            \
    X(TFileStream)              \
    X(TCustomMemoryStream)      \
    X(TMemoryStream)            \
    X(TBytesStream)             \
    X(TStringStream)            \
    X(TStreamAdapter)           \
    X(TSequentialFileWriteStream) \
    X(TList)                    \
    X(TObjectList)              \
    X(TOrderedList)             \
    X(TStack)                   \
    X(TQueue)                   \
    X(TObjectStack)             \
    X(TObjectQueue)             \
    X(TTextFileSlicer)          \
    X(TNamedTextFragment)       \
    X(CoConnection)             \
    X(CoRecord)                 \
    X(CoCommand)                \
    X(CoRecordset)              \
    X(CoParameter)              \
    X(CoDOMDocument60)          \
    X(CoFreeThreadedDOMDocument60) \
    X(CoSAXXMLReader60)         \
    X(CoMXXMLWriter)            \
    X(CoMXXMLWriter60)          \
    X(CoSubWCRev)

// Host interfaces with a getter: Get<Name>(InterfaceTypeInfo), cell F<Name>.
#define IDENTREG_INTERFACE_TYPES(X) \
    X(IInterface)                   \
    X(IUnknown)                     \
    X(IDispatch)                    \
    X(IStream)                      \
    X(IPersist)                     \
    X(IPersistFile)                 \
    X(IXMLDOMNode)                  \
    X(IXMLDOMAttribute)             \
    X(IXMLDOMText)                  \
    X(IXMLDOMCDATASection)          \
    X(IXMLDOMEntityReference)       \
    X(IXMLDOMEntity)                \
    X(IXMLDOMProcessingInstruction) \
    X(IXMLDOMComment)               \
    X(IXMLDOMDocumentType)          \
    X(IXMLDOMNotation)              \
    X(AdoObj)                       \
    X(Field)                        \
    X(IXMLDOMNodeList)              \
    X(IXMLDOMNamedNodeMap)          \
    X(IXMLDOMDocument)              \
    X(IXMLDOMDocument2)             \
    X(IXMLDOMDocument3)             \
    X(IXMLDOMElement)               \
    X(IXMLDOMCharacterData)         \
    X(IXMLDOMDocumentFragment)      \
    X(IMXWriter)                    \
    X(ISAXContentHandler)           \
    X(ISAXXMLReader)                \
    X(ISubWCRev)                    \
    X(INetFwRule)

// Interfaces under script names of their own: GetCustom<Name>(InterfaceTypeInfo),
// cell F<Name>; the parent is the qualifier of the declared parent.
#define IDENTREG_NAMED_INTERFACE_TYPES(X) \
    X(Connection, u"Connection")          \
    X(Command, u"Command")                \
    X(Recordset, u"Recordset")            \
    X(AdoCollection, u"AdoCollection")    \
    X(AdoProperty, u"AdoProperty")        \
    X(AdoError, u"AdoError")              \
    X(Parameter, u"Parameter")            \
    X(AdoRecord, u"AdoRecord")            \
    X(IShellLink, u"IShellLink")

// Collections whose parent is the qualifier that the getter Parent gives for
// their ancestor named Ancestor: GetCustom<Name>(InterfaceTypeInfo), cell
// F<Name>, under ScriptName (empty: the interface's own name).
#define IDENTREG_COLLECTION_INTERFACE_TYPES(X)                         \
    X(AdoProperties, u"AdoProperties", u"_Collection", AdoCollection)  \
    X(AdoErrors, u"AdoErrors", u"_Collection", AdoCollection)          \
    X(Fields, u"", u"_Collection", AdoCollection)                      \
    X(AdoDynaCollection, u"", u"_Collection", AdoCollection)           \
    X(AdoParameters, u"", u"_DynaCollection", AdoDynaCollection)

// Simple types with a getter: Get<Name>(TypeInfo), cell F<Name>. Their
// cells are filled by the standard types; the getters check the caller's
// descriptor against them.
#define IDENTREG_SIMPLE_TYPES(X) \
    X(_string)                   \
    X(Boolean)                   \
    X(UInt32)                    \
    X(Extended)                  \
    X(AnsiChar)                  \
    X(WideChar)                  \
    X(AnsiString)                \
    X(UnicodeString)             \
    X(Variant)                   \
    X(Integer)                   \
    X(DWord)                     \
    X(THandle)

// Standard types without a getter of their own: cells only.
#define IDENTREG_STANDARD_CELLS(X) \
    X(pointer)                     \
    X(UInt64)                      \
    X(Int32)                       \
    X(Int64)                       \
    X(Currency)                    \
    X(Cardinal)                    \
    X(TDatetime)                   \
    X(Byte)                        \
    X(Word)                        \
    X(NativeUInt)                  \
    X(NativeInt)                   \
    X(TGUID)                       \
    X(TClass)

// Records reached through pointer types.
inline constexpr TTypeInfo TypeInfoTParsedExpression{tkRecord, u"TParsedExpression"};
inline constexpr TTypeInfo TypeInfoTCodeElement{tkRecord, u"TCodeElement"};

class TStructuredTypeIdentifierRegistration : public Rtl::TObject {
    RTL_CLASS(TStructuredTypeIdentifierRegistration, Rtl::TObject)
public:
    // A registration record (class, interface, simple-type or pointer-type record).
    using DT = void*;

#define IDENTREG_DECLARE_CLASS_GETTER(Name) \
    DT Get##Name(Rtl::TClass CheckClass) { return RegisterClassType(F##Name, CheckClass, {}); }
    IDENTREG_CLASS_TYPES(IDENTREG_DECLARE_CLASS_GETTER)
#undef IDENTREG_DECLARE_CLASS_GETTER

#define IDENTREG_DECLARE_INTERFACE_GETTER(Name) \
    DT Get##Name(PInterfaceTypeInfo InterfaceTypeInfo) { return RegisterInterfaceType(F##Name, nullptr, InterfaceTypeInfo, {}); }
    IDENTREG_INTERFACE_TYPES(IDENTREG_DECLARE_INTERFACE_GETTER)
#undef IDENTREG_DECLARE_INTERFACE_GETTER

#define IDENTREG_DECLARE_SIMPLE_GETTER(Name) \
    DT Get##Name(PTypeInfo TypeInfo) { return RegisterSimpleType(F##Name, TypeInfo, {}); }
    IDENTREG_SIMPLE_TYPES(IDENTREG_DECLARE_SIMPLE_GETTER)
#undef IDENTREG_DECLARE_SIMPLE_GETTER

    // Custom getters: a script name of their own.
    DT GetCustomPParsedExpression(PTypeInfo PointerTypeInfo)
    {
        return RegisterPointerType(FPParsedExpression, PointerTypeInfo, u"PParsedExpression");
    }
    DT GetCustomPCodeElement(PTypeInfo PointerTypeInfo)
    {
        return RegisterPointerType(FPCodeElement, PointerTypeInfo, u"PCodeElement");
    }
#define IDENTREG_DECLARE_NAMED_GETTER(Name, ScriptName) \
    DT GetCustom##Name(PInterfaceTypeInfo InterfaceTypeInfo) { return RegisterInterfaceType(F##Name, nullptr, InterfaceTypeInfo, ScriptName); }
    IDENTREG_NAMED_INTERFACE_TYPES(IDENTREG_DECLARE_NAMED_GETTER)
#undef IDENTREG_DECLARE_NAMED_GETTER

#define IDENTREG_DECLARE_COLLECTION_GETTER(Name, ScriptName, Ancestor, Parent)                               \
    DT GetCustom##Name(PInterfaceTypeInfo InterfaceTypeInfo)                                                   \
    {                                                                                                          \
        DT parent = GetCustom##Parent(FindInterfaceAncestor(InterfaceTypeInfo, Ancestor));                     \
        return RegisterInterfaceType(F##Name, parent, InterfaceTypeInfo, ScriptName);                          \
    }
    IDENTREG_COLLECTION_INTERFACE_TYPES(IDENTREG_DECLARE_COLLECTION_GETTER)
#undef IDENTREG_DECLARE_COLLECTION_GETTER

    // The ancestor of an interface with that name (case ignored), or its
    // parent when Name is empty; raises EIdentifierResolving when there is none.
    static PInterfaceTypeInfo FindInterfaceAncestor(PInterfaceTypeInfo InterfaceTypeInfo, Rtl::UnicodeStringView Name);

protected:
    // Forgets every cell: the records belong to the register the cache was attached to.
    void ClearCells() noexcept
    {
#define IDENTREG_CLEAR_CELL(Name) F##Name = nullptr;
        IDENTREG_CLASS_TYPES(IDENTREG_CLEAR_CELL)
        IDENTREG_INTERFACE_TYPES(IDENTREG_CLEAR_CELL)
        IDENTREG_SIMPLE_TYPES(IDENTREG_CLEAR_CELL)
        IDENTREG_STANDARD_CELLS(IDENTREG_CLEAR_CELL)
#undef IDENTREG_CLEAR_CELL
        FPParsedExpression = nullptr;
        FPCodeElement = nullptr;
#define IDENTREG_CLEAR_CUSTOM_CELL(Name, ...) F##Name = nullptr;
        IDENTREG_NAMED_INTERFACE_TYPES(IDENTREG_CLEAR_CUSTOM_CELL)
        IDENTREG_COLLECTION_INTERFACE_TYPES(IDENTREG_CLEAR_CUSTOM_CELL)
#undef IDENTREG_CLEAR_CUSTOM_CELL
    }

    // The five registration operations, in slot order. Each fills the cell
    // on first use and checks the cell against the caller's type.
    virtual DT RegisterClassType(DT& Cell, Rtl::TClass Class, Rtl::UnicodeStringView Name) = 0;
    virtual DT RegisterInterfaceType(DT& Cell, DT Parent, PInterfaceTypeInfo InterfaceTypeInfo, Rtl::UnicodeStringView Name) = 0;
    virtual DT RegisterSimpleType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) = 0;
    virtual DT RegisterRecordType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) = 0;
    virtual DT RegisterPointerType(DT& Cell, PTypeInfo TypeInfo, Rtl::UnicodeStringView Name) = 0;

#define IDENTREG_DECLARE_CELL(Name) DT F##Name = nullptr;
    IDENTREG_CLASS_TYPES(IDENTREG_DECLARE_CELL)
    IDENTREG_INTERFACE_TYPES(IDENTREG_DECLARE_CELL)
    IDENTREG_SIMPLE_TYPES(IDENTREG_DECLARE_CELL)
    IDENTREG_STANDARD_CELLS(IDENTREG_DECLARE_CELL)
#undef IDENTREG_DECLARE_CELL
    DT FPParsedExpression = nullptr;
    DT FPCodeElement = nullptr;
#define IDENTREG_DECLARE_CUSTOM_CELL(Name, ...) DT F##Name = nullptr;
    IDENTREG_NAMED_INTERFACE_TYPES(IDENTREG_DECLARE_CUSTOM_CELL)
    IDENTREG_COLLECTION_INTERFACE_TYPES(IDENTREG_DECLARE_CUSTOM_CELL)
#undef IDENTREG_DECLARE_CUSTOM_CELL
};

}  // namespace IdentReg
