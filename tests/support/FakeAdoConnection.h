// A connection for tests that record what reaches a connection: every
// member raises EOleException E_NOTIMPL until a test's class overrides it.
#pragma once
#include "Com/ComTypes.h"
#include "Com/TypeLibs/Ado.h"

namespace TestSupport {

// Each connection member hands over to the one static Refuse, which throws, so a call that a
// test's class did not provide for surfaces at its caller instead of returning an invented value.
// The class keeps no state of its own, and no call depends on an earlier one.
class TRefusingConnection : public Rtl::TInterfacedObject, public Com::TypeLibs::_Connection {
    RTL_CLASS(TRefusingConnection, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Connection, Connection15, _ADO, Com::IDispatch)
public:
    using UnicodeString = Rtl::UnicodeString;
    using OleVariant = Com::OleVariant;
    template <class I>
    using IPtr = Rtl::IPtr<I>;

    // Because of noreturn, the members below with a result type need no return statement: control
    // never comes back from here to their closing brace.
    [[noreturn]] static void Refuse()
    {
        // The literal has its top bit set, which marks a failure in an HRESULT; the u suffix and
        // the cast keep that bit pattern.
        Rtl::Raise<Com::EOleException>(UnicodeString(u"not in this fake"), static_cast<Rtl::HRESULT>(0x80004001u),
                                       UnicodeString(), UnicodeString(), 0);
    }
    void Open(const UnicodeString&, const UnicodeString&, const UnicodeString&, int32_t) override { Refuse(); }
    void Close() override { Refuse(); }
    int32_t Get_State() override { Refuse(); }
    int32_t Get_CommandTimeout() override { Refuse(); }
    void Set_CommandTimeout(int32_t) override { Refuse(); }
    // The OleVariant passed by reference is left as the caller had it, since the exception comes
    // before any write.
    IPtr<Com::TypeLibs::_Recordset> Execute(const UnicodeString&, OleVariant&, int32_t) override { Refuse(); }
    // The three transaction members refuse independently: overriding BeginTrans alone still leaves
    // CommitTrans and RollbackTrans raising.
    int32_t BeginTrans() override { Refuse(); }
    void CommitTrans() override { Refuse(); }
    void RollbackTrans() override { Refuse(); }
    IPtr<Com::TypeLibs::_Recordset> OpenSchema(int32_t, const OleVariant&, const OleVariant&) override { Refuse(); }
    UnicodeString Get_ConnectionString() override { Refuse(); }
    // Setters store nothing, so a property that must read back needs both its Get_ and Set_
    // overridden.
    void Set_ConnectionString(const UnicodeString&) override { Refuse(); }
    int32_t Get_ConnectionTimeout() override { Refuse(); }
    void Set_ConnectionTimeout(int32_t) override { Refuse(); }
    UnicodeString Get_Version() override { Refuse(); }
    IPtr<Com::TypeLibs::Errors> Get_Errors() override { Refuse(); }
    UnicodeString Get_DefaultDatabase() override { Refuse(); }
    void Set_DefaultDatabase(const UnicodeString&) override { Refuse(); }
    int32_t Get_IsolationLevel() override { Refuse(); }
    void Set_IsolationLevel(int32_t) override { Refuse(); }
    int32_t Get_Attributes() override { Refuse(); }
    void Set_Attributes(int32_t) override { Refuse(); }
    int32_t Get_CursorLocation() override { Refuse(); }
    void Set_CursorLocation(int32_t) override { Refuse(); }
    int32_t Get_Mode() override { Refuse(); }
    void Set_Mode(int32_t) override { Refuse(); }
    UnicodeString Get_Provider() override { Refuse(); }
    void Set_Provider(const UnicodeString&) override { Refuse(); }
    void Cancel() override { Refuse(); }
};

}  // namespace TestSupport
