// The header names a message and its parts write from their fields. A
// header list's line of one of these names is not written (the field's
// is), and loading leaves such a header's text as it came, since the
// fields are read from it.
#pragma once
#include <algorithm>
#include <span>

#include "Platform/Mail/Mail.h"

namespace Platform::Mail {

inline constexpr UnicodeStringView MessageFields[] = {
    u"From", u"Sender", u"Reply-To", u"To", u"Cc", u"Bcc", u"Subject", u"Date", u"Message-ID", u"In-Reply-To",
    u"References", u"Organization", u"Newsgroups", u"Disposition-Notification-To", u"X-Priority", u"MIME-Version",
    u"Content-Type", u"Content-Transfer-Encoding", u"Content-Disposition"};
inline constexpr UnicodeStringView PartFields[] = {u"Content-Type", u"Content-Transfer-Encoding", u"Content-Disposition",
                                                   u"Content-ID", u"Content-Location", u"Content-Description", u"MIME-Version"};

inline bool IsFieldName(std::span<const UnicodeStringView> Names, UnicodeStringView Name)
{
    return std::any_of(Names.begin(), Names.end(), [&](UnicodeStringView n) { return SameAsciiText(n, Name); });
}

}  // namespace Platform::Mail
