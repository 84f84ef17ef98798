// The system command family's process items: the file and directory
// commands (copy, move, compare, delete, attributes, times, directories).
// Each requests its values, prefixes every name with the long-path prefix,
// calls the file layer of Platform::Os and raises EOSError for its code.
// Copy, move and directory creation make missing parents once and retry;
// copy, move and delete clear read-only and system once on a denial.
#pragma once
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;

// Makes the directories above Path (prefixed): splits at the last "\" or
// "/" after the prefix and stops at the root. Answers whether the parent is
// a directory now; callers ignore it and retry once.
bool CreateParentDirectories(UnicodeStringView Path);

class TBaseFileProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseFileProcessItem, TBaseConditionalProcessItem)
public:
    explicit TBaseFileProcessItem(const IPtr<IValueProvider>& FilenameVP) : FFilenameVP(FilenameVP) {}

protected:
    // The name, prefixed; a failed request raises "error acquiring" ValueName.
    UnicodeString FileName(UnicodeStringView ValueName);
    UnicodeString PrefixedName(const IPtr<IValueProvider>& Provider, UnicodeStringView ValueName);
    IPtr<IValueProvider> FFilenameVP;
};

class TBaseDualFileProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TBaseDualFileProcessItem, TBaseFileProcessItem)
public:
    TBaseDualFileProcessItem(const IPtr<IValueProvider>& FilenameVP, const IPtr<IValueProvider>& TargetFilenameVP)
        : TBaseFileProcessItem(FilenameVP), FTargetFilenameVP(TargetFilenameVP)
    {
    }

protected:
    IPtr<IValueProvider> FTargetFilenameVP;
};

class TCopyFileProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TCopyFileProcessItem, TBaseDualFileProcessItem)
public:
    TCopyFileProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                         const IPtr<IValueProvider>& FailIfExistValueProvider)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FFailIfExistValueProvider(FailIfExistValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FFailIfExistValueProvider;
};

class TMoveFileProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TMoveFileProcessItem, TBaseDualFileProcessItem)
public:
    TMoveFileProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                         const IPtr<IValueProvider>& FlagsValueProvider)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FFlagsValueProvider(FlagsValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FFlagsValueProvider;
};

class TCompareFilesProcessItem : public TBaseDualFileProcessItem {
    RTL_CLASS(TCompareFilesProcessItem, TBaseDualFileProcessItem)
public:
    TCompareFilesProcessItem(const IPtr<IValueProvider>& SourceVP, const IPtr<IValueProvider>& TargetVP,
                             PPResultCache RetValueResultCache)
        : TBaseDualFileProcessItem(SourceVP, TargetVP), FRetValueResultCache(RetValueResultCache)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FRetValueResultCache;
};

class TDeleteFileProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TDeleteFileProcessItem, TBaseFileProcessItem)
public:
    using TBaseFileProcessItem::TBaseFileProcessItem;

protected:
    void InternalExecute() override;
};

class TGetFileAttributesProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TGetFileAttributesProcessItem, TBaseFileProcessItem)
public:
    TGetFileAttributesProcessItem(const IPtr<IValueProvider>& FilenameVP, PPResultCache AttributesResultCache)
        : TBaseFileProcessItem(FilenameVP), FAttributesResultCache(AttributesResultCache)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FAttributesResultCache;
};

class TSetFileAttributesProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TSetFileAttributesProcessItem, TBaseFileProcessItem)
public:
    TSetFileAttributesProcessItem(const IPtr<IValueProvider>& FilenameVP,
                                  const IPtr<IValueProvider>& AttributesValueProvider)
        : TBaseFileProcessItem(FilenameVP), FAttributesValueProvider(AttributesValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FAttributesValueProvider;
};

class TSetFileTimeProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TSetFileTimeProcessItem, TBaseFileProcessItem)
public:
    TSetFileTimeProcessItem(const IPtr<IValueProvider>& FilenameVP, const IPtr<IValueProvider>& CreationTimeVP,
                            const IPtr<IValueProvider>& LastWriteTimeVP, const IPtr<IValueProvider>& LastAccessTimeVP)
        : TBaseFileProcessItem(FilenameVP), FCreationTimeVP(CreationTimeVP), FLastWriteTimeVP(LastWriteTimeVP),
          FLastAccessTimeVP(LastAccessTimeVP)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FCreationTimeVP, FLastWriteTimeVP, FLastAccessTimeVP;
};

class TGetFileTimeProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TGetFileTimeProcessItem, TBaseFileProcessItem)
public:
    TGetFileTimeProcessItem(const IPtr<IValueProvider>& FilenameVP, PPResultCache CreationTimeRC,
                            PPResultCache LastWriteTimeRC, PPResultCache LastAccessTimeRC)
        : TBaseFileProcessItem(FilenameVP), FCreationTimeRC(CreationTimeRC), FLastWriteTimeRC(LastWriteTimeRC),
          FLastAccessTimeRC(LastAccessTimeRC)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FCreationTimeRC, FLastWriteTimeRC, FLastAccessTimeRC;
};

class TCreateDirectoryProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TCreateDirectoryProcessItem, TBaseFileProcessItem)
public:
    using TBaseFileProcessItem::TBaseFileProcessItem;

protected:
    void InternalExecute() override;
};

class TDeleteDirectoryProcessItem : public TBaseFileProcessItem {
    RTL_CLASS(TDeleteDirectoryProcessItem, TBaseFileProcessItem)
public:
    TDeleteDirectoryProcessItem(const IPtr<IValueProvider>& FilenameVP,
                                const IPtr<IValueProvider>& IgnoreNotEmptyErrorValueProvider)
        : TBaseFileProcessItem(FilenameVP), FIgnoreNotEmptyErrorValueProvider(IgnoreNotEmptyErrorValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FIgnoreNotEmptyErrorValueProvider;
};

}  // namespace Quorl::ProcessItems
