// The mask-matching functions Matches, WideMatches and AnsiMatches, each with
// an overload that takes the match options as text. Compiling a mask costs
// far more than running a text through it, so each call site keeps the
// automaton it compiled and compiles again only when its mask or options
// change; a constant mask is compiled once and never read again. Every
// automaton comes from the record allocators of one shared context that
// the caller owns and keeps alive as long as the register.
#pragma once
#include "CodeEval/FunctionBases.h"
#include "Masks/MaskUtils.h"

namespace IdentReg {
class TIdentifierRegister;
}

namespace CodeUnits {

// The mask allocators shared by every matches binding of a register.
class TMatchesContext : public Rtl::TObject {
    RTL_CLASS(TMatchesContext, Rtl::TObject)
public:
    // Copies the record; with OwnsAllocaters the destructor frees them.
    TMatchesContext(const Masks::TMaskAllocatersRecord& Allocaters, bool OwnsAllocaters) noexcept
        : FOwnsAllocaters(OwnsAllocaters), FMaskAllocaters(Allocaters)
    {
    }
    ~TMatchesContext() override;

    Masks::TMaskAllocatersRecord& MaskAllocaters() noexcept { return FMaskAllocaters; }

private:
    bool FOwnsAllocaters;
    Masks::TMaskAllocatersRecord FMaskAllocaters;
};

// The cache of one call site: the automaton, and whether it came from inputs
// that may change (1) or from constant ones (2); 0 before the first
// successful read.
class TAbstractMatchesFunction : public CodeEval::TBooleanFunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TAbstractMatchesFunction, CodeEval::TBooleanFunctionValueProvider)
public:
    // Context must be a TMatchesContext; anything else raises EInvalidCast.
    TAbstractMatchesFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);
    ~TAbstractMatchesFunction() override;

    static bool AllowConstantFolding() noexcept { return true; }

    // For tests and diagnostics: how often this call site compiled.
    uint32_t CompileCount() const noexcept { return FCompileCount; }
    uint8_t CacheState() const noexcept { return FCacheState; }

protected:
    TMatchesContext* FContext;
    Masks::PMaskState FCompiledAutomaton = nullptr;
    uint8_t FCacheState = 0;
    uint32_t FCompileCount = 0;
};

// Registers WideMatches, Matches and AnsiMatches, two overloads each, with
// Context handed to every call site.
void RegisterMatchesWrappers(IdentReg::TIdentifierRegister& Register, TMatchesContext* Context);

}  // namespace CodeUnits
