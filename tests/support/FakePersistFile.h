// A COM object that persists to a file, for the tests of the persistence
// bindings: it records each call with its arguments, answers the HRESULT
// set for it, and hands out its current file name from the task allocator.
#pragma once
#include <cstring>
#include <vector>

#include "Com/TaskMemory.h"
#include "Rtl/ActiveX.h"

namespace TestSupport {

class TFakePersistFile : public Rtl::TInterfacedObject, public Rtl::IPersistFile {
    RTL_CLASS(TFakePersistFile, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Rtl::IPersist, Rtl::IPersistFile)
public:
    struct TCall {
        const char* Member;
        Rtl::UnicodeString FileName;
        bool FileNameIsNull = false;
        int32_t Number = 0;   // dwMode, or fRemember
    };
    std::vector<TCall> Calls;
    Rtl::HRESULT Answer = Rtl::S_OK;
    Rtl::TGUID ClassID = Rtl::MakeGUID("{6A3E0E62-1C4B-4D2E-9C7E-2F6A1B0C9D11}");
    bool CurFileIsNull = false;          // GetCurFile leaves the pointer nil
    Rtl::UnicodeString CurFile = u"/tmp/current.lnk";

    Rtl::HRESULT GetClassID(Rtl::TGUID* classID) noexcept override
    {
        Calls.push_back({"GetClassID", {}});
        *classID = ClassID;
        return Answer;
    }
    Rtl::HRESULT IsDirty() noexcept override { return Record("IsDirty", nullptr, 0); }
    Rtl::HRESULT Load(const Rtl::Char* Name, int32_t Mode) noexcept override { return Record("Load", Name, Mode); }
    Rtl::HRESULT Save(const Rtl::Char* Name, int32_t Remember) noexcept override { return Record("Save", Name, Remember); }
    Rtl::HRESULT SaveCompleted(const Rtl::Char* Name) noexcept override { return Record("SaveCompleted", Name, 0); }
    Rtl::HRESULT GetCurFile(Rtl::Char** Name) noexcept override
    {
        Calls.push_back({"GetCurFile", {}});
        if (CurFileIsNull) {
            *Name = nullptr;
        } else {
            const size_t bytes = (CurFile.size() + 1) * sizeof(Rtl::Char);
            *Name = static_cast<Rtl::Char*>(Com::CoTaskMemAlloc(bytes));
            std::memcpy(*Name, CurFile.c_str(), bytes);
        }
        return Answer;
    }

private:
    Rtl::HRESULT Record(const char* Member, const Rtl::Char* Name, int32_t Number)
    {
        Calls.push_back({Member, Name ? Rtl::UnicodeString(Name) : Rtl::UnicodeString(), Name == nullptr, Number});
        return Answer;
    }
};

}  // namespace TestSupport
