// The XML document and node commands at run time. Every DOM value a command
// takes from a script is asked for the interface its step needs; a value
// that has none is reported like a value that could not be had ("%s: error
// acquiring %s"), before any DOM call. Results go to script locals only
// after the DOM calls succeeded; a failing DOM call raises the OLE
// exception and leaves the local as it was.
#pragma once
#include "Com/TypeLibs/MsXml.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Utils::PPResultCache;

class TDocumentCreateProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentCreateProcessItem, TBaseConditionalProcessItem)
public:
    explicit TDocumentCreateProcessItem(PPResultCache DocumentResultCache) : FDocumentResultCache(DocumentResultCache) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FDocumentResultCache;
};

// Creates an element, appends it to ParentElement when given and stores it
// in the Element local when given.
class TDocumentBaseCreateElementProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentBaseCreateElementProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentBaseCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                          PPResultCache ElementRC)
        : FDocumentVP(std::move(DocumentVP)), FParentElementVP(std::move(ParentElementVP)), FElementRC(ElementRC)
    {
    }

protected:
    void CreateElement(Com::TypeLibs::IXMLDOMDocument& Document, const UnicodeString& Name, const UnicodeString& Namespace);
    IPtr<IValueProvider> FDocumentVP, FParentElementVP;
    PPResultCache FElementRC;
};

class TDocumentStaticCreateElementProcessItem : public TDocumentBaseCreateElementProcessItem {
    RTL_CLASS(TDocumentStaticCreateElementProcessItem, TDocumentBaseCreateElementProcessItem)
public:
    TDocumentStaticCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                            PPResultCache ElementRC, UnicodeString Name, UnicodeString Namespace)
        : TDocumentBaseCreateElementProcessItem(std::move(DocumentVP), std::move(ParentElementVP), ElementRC),
          FName(std::move(Name)), FNamespace(std::move(Namespace))
    {
    }

protected:
    void InternalExecute() override;

private:
    UnicodeString FName, FNamespace;
};

class TDocumentVariableCreateElementProcessItem : public TDocumentBaseCreateElementProcessItem {
    RTL_CLASS(TDocumentVariableCreateElementProcessItem, TDocumentBaseCreateElementProcessItem)
public:
    TDocumentVariableCreateElementProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> ParentElementVP,
                                              PPResultCache ElementRC, IPtr<IValueProvider> NameVP,
                                              IPtr<IValueProvider> NamespaceVP)
        : TDocumentBaseCreateElementProcessItem(std::move(DocumentVP), std::move(ParentElementVP), ElementRC),
          FNameVP(std::move(NameVP)), FNamespaceVP(std::move(NamespaceVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNameVP, FNamespaceVP;
};

// Sets an attribute, replacing one of the same name.
class TElementBaseSetAttributeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TElementBaseSetAttributeProcessItem, TBaseConditionalProcessItem)
public:
    TElementBaseSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP)
        : FElementVP(std::move(ElementVP)), FValueVP(std::move(ValueVP))
    {
    }

protected:
    void SetAttribute(Com::TypeLibs::IXMLDOMNode& Element, const UnicodeString& Name, const UnicodeString& Namespace);
    IPtr<IValueProvider> FElementVP, FValueVP;
};

class TElementStaticSetAttributeProcessItem : public TElementBaseSetAttributeProcessItem {
    RTL_CLASS(TElementStaticSetAttributeProcessItem, TElementBaseSetAttributeProcessItem)
public:
    TElementStaticSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP,
                                          UnicodeString Name, UnicodeString Namespace)
        : TElementBaseSetAttributeProcessItem(std::move(ElementVP), std::move(ValueVP)),
          FName(std::move(Name)), FNamespace(std::move(Namespace))
    {
    }

protected:
    void InternalExecute() override;

private:
    UnicodeString FName, FNamespace;
};

class TElementVariableSetAttributeProcessItem : public TElementBaseSetAttributeProcessItem {
    RTL_CLASS(TElementVariableSetAttributeProcessItem, TElementBaseSetAttributeProcessItem)
public:
    TElementVariableSetAttributeProcessItem(IPtr<IValueProvider> ElementVP, IPtr<IValueProvider> ValueVP,
                                            IPtr<IValueProvider> NameVP, IPtr<IValueProvider> NamespaceVP)
        : TElementBaseSetAttributeProcessItem(std::move(ElementVP), std::move(ValueVP)),
          FNameVP(std::move(NameVP)), FNamespaceVP(std::move(NamespaceVP))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNameVP, FNamespaceVP;
};

// A document and a file name: the base of saving and loading.
class TDocumentFileProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentFileProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentFileProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> FileNameVP)
        : FDocumentVP(std::move(DocumentVP)), FFileNameVP(std::move(FileNameVP)) {}

protected:
    IPtr<IValueProvider> FDocumentVP, FFileNameVP;
};

class TDocumentSaveToFileProcessItem : public TDocumentFileProcessItem {
    RTL_CLASS(TDocumentSaveToFileProcessItem, TDocumentFileProcessItem)
public:
    using TDocumentFileProcessItem::TDocumentFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDocumentLoadFromFileProcessItem : public TDocumentFileProcessItem {
    RTL_CLASS(TDocumentLoadFromFileProcessItem, TDocumentFileProcessItem)
public:
    using TDocumentFileProcessItem::TDocumentFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDocumentSaveToStringProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentSaveToStringProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentSaveToStringProcessItem(IPtr<IValueProvider> DocumentValueProvider, PPResultCache SaveToResultCache)
        : FDocumentValueProvider(std::move(DocumentValueProvider)), FSaveToResultCache(SaveToResultCache) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentValueProvider;
    PPResultCache FSaveToResultCache;
};

class TDocumentSetPropertyProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentSetPropertyProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentSetPropertyProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> NameVP,
                                    IPtr<IValueProvider> ValueVP)
        : FDocumentVP(std::move(DocumentVP)), FNameVP(std::move(NameVP)), FValueVP(std::move(ValueVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP, FNameVP, FValueVP;
};

class TNodeSelectSingleNodeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodeSelectSingleNodeProcessItem, TBaseConditionalProcessItem)
public:
    TNodeSelectSingleNodeProcessItem(IPtr<IValueProvider> NodeVP, PPResultCache ReturnNodeVC,
                                     IPtr<IValueProvider> QueryStringVP)
        : FNodeVP(std::move(NodeVP)), FReturnNodeVC(ReturnNodeVC), FQueryStringVP(std::move(QueryStringVP)) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNodeVP;
    PPResultCache FReturnNodeVC;
    IPtr<IValueProvider> FQueryStringVP;
};

class TDocumentImportNodeProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TDocumentImportNodeProcessItem, TBaseConditionalProcessItem)
public:
    TDocumentImportNodeProcessItem(IPtr<IValueProvider> DocumentVP, IPtr<IValueProvider> NodeVP,
                                   IPtr<IValueProvider> DeepVP, PPResultCache ReturnNodeVC)
        : FDocumentVP(std::move(DocumentVP)), FNodeVP(std::move(NodeVP)), FDeepVP(std::move(DeepVP)),
          FReturnNodeVC(ReturnNodeVC) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FDocumentVP, FNodeVP, FDeepVP;
    PPResultCache FReturnNodeVC;
};

// A node and a second value: the base of appending and setting text.
class TNodePairProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodePairProcessItem, TBaseConditionalProcessItem)
public:
    TNodePairProcessItem(IPtr<IValueProvider> NodeVP, IPtr<IValueProvider> SecondVP)
        : FNodeVP(std::move(NodeVP)), FSecondVP(std::move(SecondVP)) {}

protected:
    IPtr<IValueProvider> FNodeVP, FSecondVP;
};

// The second value is the child.
class TNodeAppendChildProcessItem : public TNodePairProcessItem {
    RTL_CLASS(TNodeAppendChildProcessItem, TNodePairProcessItem)
public:
    using TNodePairProcessItem::TNodePairProcessItem;

protected:
    void InternalExecute() override;
};

// The second value is the text.
class TNodeSetTextProcessItem : public TNodePairProcessItem {
    RTL_CLASS(TNodeSetTextProcessItem, TNodePairProcessItem)
public:
    using TNodePairProcessItem::TNodePairProcessItem;

protected:
    void InternalExecute() override;
};

class TNodeGetTextProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TNodeGetTextProcessItem, TBaseConditionalProcessItem)
public:
    TNodeGetTextProcessItem(IPtr<IValueProvider> NodeVP, PPResultCache ValueVC)
        : FNodeVP(std::move(NodeVP)), FValueVC(ValueVC) {}

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FNodeVP;
    PPResultCache FValueVC;
};

}  // namespace Quorl::ProcessItems
