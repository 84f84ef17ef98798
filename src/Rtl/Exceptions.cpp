// The exception base and its carrier.
#include "Rtl/Exceptions.h"

namespace Rtl {
namespace {

// UTF-16 to UTF-8 for what(); kept local so the exception unit stands alone.
std::string Narrow(const UnicodeString& s)
{
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else if (c < 0x800) {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += static_cast<char>(0xE0 | (c >> 12));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            r += static_cast<char>(0xF0 | (c >> 18));
            r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

}  // namespace

Exception::Exception(UnicodeString message) : FMessage(std::move(message))
{
    if (CaptureStackInfo) FStackInfo = CaptureStackInfo();
}

Exception::~Exception() = default;

namespace {
// The keeper behind a carrier's pointers: one hold while it lives.
struct THeldRaised {
    std::shared_ptr<TObject> Object;
    TObjectHold Hold;
    explicit THeldRaised(std::shared_ptr<TObject> o) noexcept : Object(std::move(o)), Hold(Object.get()) {}
    ~THeldRaised() { Hold.Reset(); }   // released before the object goes
};
}  // namespace

ERaise::ERaise(std::shared_ptr<TObject> raised)
{
    if (!raised) return;
    TObject* object = raised.get();
    FObject = std::shared_ptr<TObject>(std::make_shared<THeldRaised>(std::move(raised)), object);
}

Exception* ERaise::AsException() const noexcept { return As<Exception>(); }

const char* ERaise::what() const noexcept
{
    try {
        if (FWhat.empty()) {
            if (auto* e = AsException())
                FWhat = Narrow(e->ClassName()) + ": " + Narrow(e->Message());
            else if (FObject)
                FWhat = Narrow(FObject->ClassName());
            else
                FWhat = "exception";
        }
        return FWhat.c_str();
    } catch (...) {
        return "exception";
    }
}

UnicodeString ExceptionMessage(const std::exception_ptr& e)
{
    try {
        if (e) std::rethrow_exception(e);
    } catch (const ERaise& r) {
        if (auto* ex = r.AsException()) return ex->Message();
        return r.Object() ? r.Object()->ClassName() : UnicodeString(u"exception");
    } catch (const std::bad_alloc&) {
        return UnicodeString(SOutOfMemory);
    } catch (const std::exception& x) {
        UnicodeString r;
        for (const char* p = x.what(); *p; ++p) r += static_cast<Char>(static_cast<unsigned char>(*p));
        return r;
    } catch (...) {
    }
    return u"Unknown exception";
}

}  // namespace Rtl
