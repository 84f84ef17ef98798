// Message and description texts of the report target manager.
#pragma once
#include <string_view>

namespace Quorl {

// ETargetManager: target names
inline constexpr std::u16string_view SReportTargetAlreadyExists = u"Report target %s already exists";
inline constexpr std::u16string_view SReportTargetForAliasNotFound = u"Report target %s for alias %s not found";
inline constexpr std::u16string_view SReportTargetNotFound = u"Report target %s not found";
// The description of the one target of a program that declares none
inline constexpr std::u16string_view SStandardReportTarget = u"Standard";
// EQuorlLoaderEngine: reporter and cache states
inline constexpr std::u16string_view SReportCacheReporterInUse = u"Report cache could not be created, reporter already in use";
inline constexpr std::u16string_view SReportCacheAlreadyCreated = u"Report cache already created";
inline constexpr std::u16string_view SReportIterationOnlyCached = u"Report item Iteration is only supported on cached targets";

}  // namespace Quorl
