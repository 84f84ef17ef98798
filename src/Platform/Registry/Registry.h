// The registry: keys and typed values reached through calls shaped like the
// platform's (open, create, delete, query, set, close), each answering a
// Win32 error code (0 for success). Each predefined hive is one SQLite
// database in the folder "tessaloom/registry" of the user's configuration
// folder (XDG_CONFIG_HOME, else ".config" in the home folder: HOME, else
// the password database's; never a shared folder in its place); the machine-
// wide hives are the user's databases too, so nothing needs a privilege.
// Key and value names compare with ASCII folding and keep the case they were
// created with; values keep their type and bytes. Handles come from a table
// of open keys (numbers never reused) and carry the access mask they were
// opened with. Every write is one transaction, and a busy time-out lets
// several processes share a hive.
#pragma once
#include <cstdint>

#include "Rtl/Types.h"

namespace Platform::Registry {

using Rtl::UnicodeStringView;

using HKEY = intptr_t;

// The predefined keys, sign-extended to pointer width.
inline constexpr HKEY HKEY_CLASSES_ROOT = static_cast<HKEY>(static_cast<int32_t>(0x80000000u));
inline constexpr HKEY HKEY_CURRENT_USER = static_cast<HKEY>(static_cast<int32_t>(0x80000001u));
inline constexpr HKEY HKEY_LOCAL_MACHINE = static_cast<HKEY>(static_cast<int32_t>(0x80000002u));
inline constexpr HKEY HKEY_USERS = static_cast<HKEY>(static_cast<int32_t>(0x80000003u));
inline constexpr HKEY HKEY_CURRENT_CONFIG = static_cast<HKEY>(static_cast<int32_t>(0x80000005u));

// Access rights.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x1;
inline constexpr uint32_t KEY_SET_VALUE = 0x2;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x4;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr uint32_t KEY_NOTIFY = 0x10;
inline constexpr uint32_t KEY_CREATE_LINK = 0x20;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x200;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_EXECUTE = 0x20019;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;
inline constexpr uint32_t REG_QWORD_LITTLE_ENDIAN = 11;

// The codes the store answers.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;        // a missing key or value
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;        // the user has no home folder for the hives
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;         // the handle lacks the right; a key with sub-keys to delete
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;     // data beyond the store's limit
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;    // options, sizes, names too long
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;        // an empty name inside a key path
inline constexpr uint32_t ERROR_BUSY = 170;                // another process held the hive past the time-out
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016; // the hive's file cannot be opened, read or written
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;

// The folder of the hives for the environment as it is now; empty when the
// user has none. A hive that cannot be opened leaves its cause as the OS
// error detail.
Rtl::UnicodeString HiveFolder();

// SubKey: "\"-separated names below Key (one trailing "\" allowed); empty
// opens Key itself with a handle of its own. Options must be 0.
uint32_t RegOpenKeyExW(HKEY Key, UnicodeStringView SubKey, uint32_t Options, uint32_t DesiredAccess, HKEY& Result);
// Opens the key, creating the missing ones on the path; Key needs
// KEY_CREATE_SUB_KEY. Created (when given) tells whether the last one was new.
uint32_t RegCreateKeyExW(HKEY Key, UnicodeStringView SubKey, uint32_t DesiredAccess, HKEY& Result,
                         bool* Created = nullptr);
// Deletes a key without sub-keys, with its values; handles open on it then
// answer ERROR_KEY_DELETED.
uint32_t RegDeleteKeyW(HKEY Key, UnicodeStringView SubKey);
// The handle goes; a predefined key answers 0 and stays.
uint32_t RegCloseKey(HKEY Key);

// Type and Data may be nullptr. With Data, *DataSize is the buffer's size in
// bytes on entry; a short buffer answers ERROR_MORE_DATA with the size
// needed (and the type). Without Data, *DataSize (when given) receives the
// size. Needs KEY_QUERY_VALUE.
uint32_t RegQueryValueExW(HKEY Key, UnicodeStringView ValueName, uint32_t* Type, void* Data, uint32_t* DataSize);
// Stores the bytes under the type; needs KEY_SET_VALUE.
uint32_t RegSetValueExW(HKEY Key, UnicodeStringView ValueName, uint32_t Type, const void* Data, uint32_t DataSize);
// The same with code page 1252 data: the text types are converted to UTF-16
// and stored so (DataSize bytes become DataSize code units).
uint32_t RegSetValueExA(HKEY Key, UnicodeStringView ValueName, uint32_t Type, const void* Data, uint32_t DataSize);

}  // namespace Platform::Registry
