// The read-only members of the run-time objects the engine hands scripts:
// the task object, volumes, and the files and directories of the file
// selections. Registered once on the global register after the script
// globals, so that an expression can read a file's Filename or a task's
// Status.
#pragma once
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace Quorl {

namespace QuorlingGeneratedExpressionFunctions {

// The script names, one per member in registration order.
struct TRegInfo {
    Rtl::UnicodeString Names[29];
};

}  // namespace QuorlingGeneratedExpressionFunctions

// The default names, in row order ("GetVolumeLabel" for the volume label).
void FillDefaultGeneratedExpressionFunctionsRegInfo(QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo);
// The defaults with the volume label named "VolumeLabel".
void FillGeneratedExpressionFunctionsRegInfo(QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo);
// The members of TTask, TVolume, TFile and TDirectory under their qualifiers.
void RegisterGeneratedExpressionFunctions(IdentReg::TIdentifierRegister& Register,
                                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                          const QuorlingGeneratedExpressionFunctions::TRegInfo& RegInfo);

}  // namespace Quorl
