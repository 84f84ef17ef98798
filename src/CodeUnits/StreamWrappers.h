// Two parts of the runtime class bindings: the streams and encodings
// (TStream to TStringStream, TEncoding), and the stream adapter, the
// sequential file stream and the exceptions. Both are row tables of the
// kernel in UtilClassWrappers.h; the unit runs them at their places.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"
#include "Rtl/Interfaces.h"

namespace CodeUnits::UtilClassWrappers {

extern const TUnitPart StreamPart;
extern const TUnitPart AdapterPart;

// The IStream of an adapter or a sequential file stream (nil for nil),
// holding one reference to it.
Rtl::IPtr<Rtl::IInterface> GetIStream(Rtl::TObject* Object);

}  // namespace CodeUnits::UtilClassWrappers
