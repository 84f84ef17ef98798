// POSIX access lists for tests, written and read as the kernel keeps them
// in the attribute system.posix_acl_access (what setfacl and getfacl do):
// a version word, then entries of tag, rights and user or group.
#pragma once
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <string>

namespace TestSupport {

inline constexpr uint16_t AclUserObj = 1, AclUser = 2, AclGroupObj = 4, AclGroup = 8, AclMask = 0x10, AclOther = 0x20;

struct TAclEntry {
    uint16_t Tag;
    uint16_t Rights;   // 4 read, 2 write, 1 execute
    uint32_t Id;       // the user or group of AclUser and AclGroup
};

// Lets User read and write File besides its mode's classes, as
// "setfacl -m u:USER:rw FILE" does. False when the file system refuses.
inline bool GrantReadWrite(const std::string& File, uint32_t User)
{
    struct stat st {};
    if (::stat(File.c_str(), &st) != 0) return false;
    const uint16_t owner = (st.st_mode >> 6) & 7, group = (st.st_mode >> 3) & 7, other = st.st_mode & 7;
    const TAclEntry entries[] = {{AclUserObj, owner, ~0u},          {AclUser, 6, User},           {AclGroupObj, group, ~0u},
                                 {AclMask, uint16_t(group | 6), ~0u}, {AclOther, other, ~0u}};
    std::string bytes;
    const auto put = [&](uint32_t Value, int Size) {
        for (int i = 0; i < Size; ++i) bytes += char(Value >> (8 * i) & 0xFF);
    };
    put(2, 4);
    for (const TAclEntry& e : entries) {
        put(e.Tag, 2);
        put(e.Rights, 2);
        put(e.Id, 4);
    }
    return ::setxattr(File.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// The rights the access list of File gives the user or group Id under Tag
// (AclUser or AclGroup), or of the entry Tag itself; -1 when it has no such
// entry (or no access list).
inline int AclRights(const std::string& File, uint16_t Tag, uint32_t Id = ~0u)
{
    char bytes[4 + 8 * 64];
    const ssize_t n = ::getxattr(File.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    const auto get = [&](ssize_t At, int Size) {
        uint32_t value = 0;
        for (int i = Size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[At + i]);
        return value;
    };
    for (ssize_t at = 4; n > 0 && at + 8 <= n; at += 8)
        if (get(at, 2) == Tag && (Tag != AclUser && Tag != AclGroup ? true : get(at + 4, 4) == Id)) return int(get(at + 2, 2));
    return -1;
}

}  // namespace TestSupport
