// The walk keeps what it reads in plain fields; the properties answer them
// as variants. libsvn's errors become E_FAIL with libsvn's text as the
// thread's error information, and a libsvn malfunction raises an error
// instead of ending the process.
#include "Platform/Svn/SubWCRev.h"

#include <apr_general.h>
#include <svn_client.h>
#include <svn_dirent_uri.h>
#include <svn_error.h>
#include <svn_path.h>
#include <svn_pools.h>
#include <svn_props.h>
#include <svn_utf.h>
#include <svn_wc.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Com/ComFactory.h"
#include "Platform/Svn/WorkingCopyFiles.h"
#include "Rtl/DateTime.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Platform::Svn {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::HRESULT;

namespace {

// Process-wide setup that has to come before the first pool or libsvn call, which is why Gather
// calls it ahead of making its TPool. The once flag makes later calls return at once and makes a
// concurrent first caller wait until the setup is complete.
void InitializeSvn()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // APR comes first because the pool created below is built on it. That pool is never
        // destroyed here: the UTF-8 state set up in it has to last as long as the process.
        apr_initialize();
        svn_error_set_malfunction_handler(svn_error_raise_on_malfunction);
        // File names are UTF-8 whatever the C library's character set: the
        // program never sets it, and libsvn would take "C" for ASCII.
        svn_utf_initialize2(true, svn_pool_create(nullptr));
    });
}

// A pool for one call, destroyed on every path.
class TPool {
public:
    // A null parent makes this a root pool, so nothing else frees it and the destructor must.
    // Whatever libsvn allocates in it, such as the paths and hashes Gather reads, dies with this
    // object.
    TPool() : FPool(svn_pool_create(nullptr)) {}
    ~TPool() { svn_pool_destroy(FPool); }
    // A copy would destroy the same pool a second time.
    TPool(const TPool&) = delete;
    TPool& operator=(const TPool&) = delete;
    operator apr_pool_t*() const noexcept { return FPool; }

private:
    apr_pool_t* FPool;
};

// A libsvn error as the thread's error information, with the errors it
// wraps on the same line (a name that is not UTF-8 is shown only by the
// innermost, in hexadecimal); the error is cleared.
HRESULT Failure(svn_error_t* Error, const TWorkingCopyPlace& Place)
{
    std::string text;
    // The tracing links of a debugging libsvn carry no message of their own, so they are dropped
    // before the chain is read from the outermost error to the innermost.
    for (const svn_error_t* e = svn_error_purge_tracing(Error); e; e = e->child) {
        char buffer[1024];
        const char* message = svn_err_best_message(e, buffer, sizeof buffer);
        std::string part = message ? message : "";
        std::replace(part.begin(), part.end(), '\n', ' ');
        // Wrapping errors often repeat the text they wrap. With "a: b" collected so far, another
        // "b" is skipped, while "c" gives "a: b: c".
        if (part.empty() || text == part || text.ends_with(": " + part)) continue;
        text += (text.empty() ? "" : ": ") + part;
    }
    // A refusal recorded by the place is the real cause, so it replaces whatever libsvn made of
    // it.
    if (!Place.Refusal().empty()) text = Place.Refusal();
    Com::SetErrorInfo({Rtl::FromUtf8(text.empty() ? "Subversion error" : Place.Shown(text)), u"SubWCRev", {}, 0});
    // Cleared last, since the messages read above belong to the error; by now the text is a copy.
    svn_error_clear(Error);
    return Rtl::E_FAIL;
}

// APR counts microseconds since 1970 and TDateTime counts days, hence the division by 86400 * 1e6:
// 43,200,000,000 microseconds add 0.5 day to UnixDateDelta. A time that cannot be converted to
// local time gives an empty variant.
OleVariant LocalDate(apr_time_t Time)
{
    const Rtl::TDateTime utc = Rtl::UnixDateDelta + static_cast<double>(Time) / (86400.0 * 1e6);
    Rtl::TDateTime local = 0;
    return Rtl::TryUtcToLocal(utc, local) ? OleVariant::Date(local) : OleVariant();
}

// Compares whole segments, with case: "repo/tags/1.0" has the segment "tags", "repo/mytags" does
// not. A scheme is skipped, but the host counts as the first segment.
bool HasSegment(std::string_view Url, std::string_view Segment)
{
    const size_t scheme = Url.find("://");
    size_t at = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The end itself is still a valid start, for the empty segment after a closing slash or of an
    // empty text. The step to end + 1 then passes the size and ends the loop.
    while (at <= Url.size()) {
        size_t end = Url.find('/', at);
        if (end == std::string_view::npos) end = Url.size();
        if (Url.substr(at, end - at) == Segment) return true;
        at = end + 1;
    }
    return false;
}

// The slash test keeps siblings apart: "/w/ab" is not under "/w/a", but "/w/a/b" is. The size is
// compared first so that the index stays inside Path.
bool IsUnder(std::string_view Path, std::string_view Root)
{
    return Path == Root || (Path.size() > Root.size() && Path.starts_with(Root) && Path[Root.size()] == '/');
}

// As svnversion counts them: a versioned item gone without "svn rm" or
// standing as another kind is a change too.
bool IsModified(svn_wc_status_kind Kind)
{
    switch (Kind) {
    case svn_wc_status_added:
    case svn_wc_status_deleted:
    case svn_wc_status_replaced:
    case svn_wc_status_conflicted:
    case svn_wc_status_missing:
    case svn_wc_status_obstructed:
    case svn_wc_status_modified: return true;
    default: return false;
    }
}

// What one walk reads.
struct TWalk {
    // One versioned entry of the walk. Revision is the one the entry stands at, ChangedRevision
    // the one that last changed it. The strings are copies, because libsvn's status is valid only
    // during the callback.
    struct TItem {
        std::string Path;
        bool IsDirectory = false;
        svn_revnum_t Revision = SVN_INVALID_REVNUM;
        svn_revnum_t ChangedRevision = SVN_INVALID_REVNUM;
        apr_time_t ChangedDate = 0;
        std::string ChangedAuthor;
    };
    std::string Root;
    std::vector<TItem> Items;
    // RootSeen makes only the first report of the target count, should its path be reported again.
    bool RootSeen = false, RootVersioned = false, RootLocked = false;
    std::string RootUrl, LockOwner, LockComment;
    apr_time_t LockCreated = 0;
    bool Modified = false, Unversioned = false;
};

// Called by svn_client_status6 for each path it reports, with Gather's TWalk as the baton. It only
// collects; Gather draws the conclusions afterwards. Returning SVN_NO_ERROR keeps the walk going.
svn_error_t* Visit(void* Baton, const char*, const svn_client_status_t* Status, apr_pool_t* Pool)
{
    auto& walk = *static_cast<TWalk*>(Baton);
    // A plain text comparison, so Root has to be in libsvn's canonical form; Gather sets it from
    // the same string it passes to the walk.
    if (!walk.RootSeen && walk.Root == Status->local_abspath) {
        walk.RootSeen = true;
        walk.RootVersioned = Status->versioned;
        if (Status->repos_root_url && Status->repos_relpath)
            walk.RootUrl = svn_path_url_add_component2(Status->repos_root_url, Status->repos_relpath, Pool);
        // This is the lock whose token the working copy holds. A lock known only to the repository
        // would be in another field and is not looked at.
        if (Status->lock && Status->lock->token) {
            walk.RootLocked = true;
            walk.LockOwner = Status->lock->owner ? Status->lock->owner : "";
            walk.LockComment = Status->lock->comment ? Status->lock->comment : "";
            walk.LockCreated = Status->lock->creation_date;
        }
    }
    // Both flags are set before the versioned test below, so entries that never reach Items still
    // count here.
    if (Status->node_status == svn_wc_status_unversioned) walk.Unversioned = true;
    if (IsModified(Status->node_status) || IsModified(Status->text_status) || IsModified(Status->prop_status))
        walk.Modified = true;
    if (!Status->versioned) return SVN_NO_ERROR;
    TWalk::TItem item;
    item.Path = Status->local_abspath;
    item.IsDirectory = Status->kind == svn_node_dir;
    item.Revision = Status->revision;
    item.ChangedRevision = Status->changed_rev;
    item.ChangedDate = Status->changed_date;
    item.ChangedAuthor = Status->changed_author ? Status->changed_author : "";
    walk.Items.push_back(std::move(item));
    return SVN_NO_ERROR;
}

// A number or a date always names the same state; head or an unspecified revision moves with the
// repository.
bool PinsRevision(const svn_opt_revision_t& Revision)
{
    return Revision.kind == svn_opt_revision_number || Revision.kind == svn_opt_revision_date;
}

// Each GetWCInfo or GetWCInfo2 call clears the fields and fills them from one walk, and the
// properties only read them. Before the first call the variants are empty and the booleans false.
class TSubWCRev : public Rtl::TInterfacedObject, public ISubWCRev {
    RTL_CLASS(TSubWCRev, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, ISubWCRev, Com::IDispatch)
public:
    HRESULT GetWCInfo(const Rtl::Char* wcPath, int16_t folders, int16_t externals) noexcept override
    {
        return GetWCInfo2(wcPath, folders, externals, 0);
    }

    HRESULT GetWCInfo2(const Rtl::Char* wcPath, int16_t folders, int16_t externals,
                       int16_t externalsNoMixed) noexcept override
    {
        // Nothing may leave a noexcept method, so running out of memory becomes a result code. A
        // null path is handled as an empty one.
        try {
            return Gather(wcPath ? wcPath : u"", folders != 0, externals != 0, externalsNoMixed != 0);
        } catch (const std::bad_alloc&) {
            return Rtl::E_OUTOFMEMORY;
        }
    }

#define SWR_VARIANT_GETTER(Name, Field)                            \
    HRESULT Get_##Name(OleVariant* Value) noexcept override        \
    {                                                              \
        *Value = Field;                                            \
        return Rtl::S_OK;                                          \
    }
// COM's true is -1, all sixteen bits set, not 1.
#define SWR_BOOLEAN_GETTER(Name, Field)                            \
    HRESULT Get_##Name(int16_t* Value) noexcept override           \
    {                                                              \
        *Value = Field ? -1 : 0;                                   \
        return Rtl::S_OK;                                          \
    }
    SWR_VARIANT_GETTER(Revision, FRevision)
    SWR_VARIANT_GETTER(MinRev, FMinRev)
    SWR_VARIANT_GETTER(MaxRev, FMaxRev)
    SWR_VARIANT_GETTER(Date, FDate)
    SWR_VARIANT_GETTER(Url, FUrl)
    SWR_VARIANT_GETTER(Author, FAuthor)
    SWR_BOOLEAN_GETTER(HasModifications, FHasModifications)
    SWR_BOOLEAN_GETTER(HasUnversioned, FHasUnversioned)
    SWR_BOOLEAN_GETTER(HasMixedRevisions, FHasMixedRevisions)
    SWR_BOOLEAN_GETTER(HaveExternalsAllFixedRevision, FExternalsFixed)
    SWR_BOOLEAN_GETTER(IsWcTagged, FIsWcTagged)
    SWR_BOOLEAN_GETTER(IsSvnItem, FIsSvnItem)
    SWR_BOOLEAN_GETTER(NeedsLocking, FNeedsLocking)
    SWR_BOOLEAN_GETTER(IsLocked, FIsLocked)
    SWR_VARIANT_GETTER(LockCreationDate, FLockCreationDate)
    SWR_VARIANT_GETTER(LockOwner, FLockOwner)
    SWR_VARIANT_GETTER(LockComment, FLockComment)
#undef SWR_VARIANT_GETTER
#undef SWR_BOOLEAN_GETTER

private:
    OleVariant FRevision, FMinRev, FMaxRev, FDate, FUrl, FAuthor, FLockCreationDate, FLockOwner, FLockComment;
    bool FHasModifications = false, FHasUnversioned = false, FHasMixedRevisions = false, FExternalsFixed = false,
         FIsWcTagged = false, FIsSvnItem = false, FNeedsLocking = false, FIsLocked = false;

    // Runs before anything can fail, so that answers about an earlier path never survive into a
    // call that fails or finds no working copy.
    void Reset()
    {
        FRevision = FMinRev = FMaxRev = FDate = FUrl = FAuthor = FLockCreationDate = FLockOwner = FLockComment =
            OleVariant();
        FHasModifications = FHasUnversioned = FHasMixedRevisions = FExternalsFixed = FIsWcTagged = FIsSvnItem =
            FNeedsLocking = FIsLocked = false;
    }

    // Finds the working copy, walks it with Visit, then derives the properties from the collected
    // items and two property lookups. A path outside a working copy is no failure: it gives S_OK
    // with IsSvnItem false.
    HRESULT Gather(Rtl::UnicodeStringView Path, bool Folders, bool Externals, bool ExternalsNoMixed)
    {
        Reset();
        Com::ClearErrorInfo();
        std::string name;
        if (const uint32_t code = Rtl::ToSystemName(Path, name)) return Com::HResultFromWin32(code);
        // Win32 error 2 is "file not found".
        if (name.empty()) return Com::HResultFromWin32(2);

        InitializeSvn();
        // Made before the pool, so that libsvn's databases close before the place lets them go.
        TWorkingCopyPlace place;
        if (const uint32_t code = place.Find(name)) {
            // Only a leased database has a text worth passing on, so it becomes E_FAIL with error
            // information; the other codes map straight to a result.
            if (code != DatabaseLeased) return Com::HResultFromWin32(code);
            Com::SetErrorInfo({Rtl::FromUtf8(place.Refusal()), u"SubWCRev", {}, 0});
            return Rtl::E_FAIL;
        }
        if (!place.InWorkingCopy()) return Rtl::S_OK;
        TPool pool;
        svn_client_ctx_t* ctx = nullptr;
        if (svn_error_t* e = svn_client_create_context2(&ctx, nullptr, pool)) return Failure(e, place);
        // No authentication providers: nothing ever asks for or reads a credential.
        svn_auth_open(&ctx->auth_baton, apr_array_make(pool, 0, sizeof(svn_auth_provider_object_t*)), pool);

        // libsvn looks for the root of a path by the names above it, and
        // takes a root it was given by a link (as the root's own name under
        // /proc is) for the name the link holds: the root is asked for first
        // from inside it, and what libsvn found is kept for the path.
        const char* root = nullptr;
        if (svn_error_t* e = svn_client_get_wc_root(&root, (place.Root() + "/.svn").c_str(), ctx, pool, pool))
            return Failure(e, place);
        // Both searches must agree on the root, or the walk would read another working copy than
        // the one the place was made for. Win32 error 5 is "access denied".
        if (place.Root() != root) return Com::HResultFromWin32(5);
        // libsvn insists on canonical paths, without a trailing slash for instance, and Visit
        // compares against this exact form.
        const char* absolute = svn_dirent_canonicalize(place.Target().c_str(), pool);
        TWalk walk;
        walk.Root = absolute;
        svn_opt_revision_t working;
        working.kind = svn_opt_revision_working;
        svn_revnum_t resultRevision = SVN_INVALID_REVNUM;
        // The flags ask for unchanged entries too, without which the revision range would miss
        // them. They ask for no comparison with the repository, so the walk stays local, and leave
        // out ignored files. Externals are entered only on request.
        if (svn_error_t* e = svn_client_status6(&resultRevision, ctx, absolute, &working, svn_depth_infinity,
                                                true, false, true, false, !Externals, false, nullptr, Visit, &walk,
                                                pool)) {
            // The cause may sit anywhere in the chain. This outcome counts as "not a working
            // copy", so the error is cleared here instead of going through Failure.
            if (svn_error_find_cause(e, SVN_ERR_WC_NOT_WORKING_COPY)) {
                svn_error_clear(e);
                return Rtl::S_OK;
            }
            return Failure(e, place);
        }

        FIsSvnItem = walk.RootVersioned;
        FHasModifications = walk.Modified;
        FHasUnversioned = walk.Unversioned;
        // An unversioned target still gets the two flags above; its revisions, URL and lock stay
        // empty.
        if (!walk.RootVersioned) return Rtl::S_OK;

        // The externals defined in the walked tree: where they live, and whether each pins a revision.
        std::vector<std::string> externalRoots;
        // Starts true, so a tree without externals counts as all fixed; a single unpinned one
        // turns it false.
        bool allFixed = true;
        apr_hash_t* definitions = nullptr;
        // Asked whatever Externals says, so the answer on pinned externals does not depend on
        // whether the walk entered them.
        if (svn_error_t* e = svn_client_propget5(&definitions, nullptr, SVN_PROP_EXTERNALS, absolute, &working,
                                                 &working, nullptr, svn_depth_infinity, nullptr, ctx, pool, pool))
            return Failure(e, place);
        for (apr_hash_index_t* hi = definitions ? apr_hash_first(pool, definitions) : nullptr; hi;
             hi = apr_hash_next(hi)) {
            const auto* directory = static_cast<const char*>(apr_hash_this_key(hi));
            const auto* value = static_cast<const svn_string_t*>(apr_hash_this_val(hi));
            apr_array_header_t* items = nullptr;
            if (svn_error_t* e = svn_wc_parse_externals_description3(&items, directory, value->data, false, pool))
                return Failure(e, place);
            for (int i = 0; i < items->nelts; ++i) {
                const auto* item = APR_ARRAY_IDX(items, i, svn_wc_external_item2_t*);
                externalRoots.emplace_back(svn_dirent_join(directory, item->target_dir, pool));
                // Either the operative or the peg revision is enough to pin an external.
                if (!PinsRevision(item->revision) && !PinsRevision(item->peg_revision)) allFixed = false;
            }
        }

        FExternalsFixed = allFixed;

        const auto inExternal = [&](const std::string& P) {
            return std::any_of(externalRoots.begin(), externalRoots.end(),
                               [&](const std::string& R) { return IsUnder(P, R); });
        };
        const TWalk::TItem* last = nullptr;
        svn_revnum_t low = SVN_INVALID_REVNUM, high = SVN_INVALID_REVNUM;
        for (const TWalk::TItem& item : walk.Items) {
            if (item.IsDirectory && !Folders) continue;
            // The strict comparison keeps the first of several items with the same revision. This
            // stands before the externals test below, so an external left out of the range can
            // still supply the last change.
            if (SVN_IS_VALID_REVNUM(item.ChangedRevision) && (!last || item.ChangedRevision > last->ChangedRevision))
                last = &item;
            // An item without a revision of its own, such as a newly added one, must not pull the
            // range down to the invalid value.
            if (!SVN_IS_VALID_REVNUM(item.Revision) || (ExternalsNoMixed && inExternal(item.Path))) continue;
            // Items at 12, 15 and 12 give low 12 and high 15, which counts as mixed; a single item
            // gives equal ends.
            if (!SVN_IS_VALID_REVNUM(low) || item.Revision < low) low = item.Revision;
            if (!SVN_IS_VALID_REVNUM(high) || item.Revision > high) high = item.Revision;
        }
        if (last) {
            FRevision = static_cast<int32_t>(last->ChangedRevision);
            FDate = LocalDate(last->ChangedDate);
            FAuthor = Rtl::FromUtf8(last->ChangedAuthor);
        }
        // Low and high are first set by the same item, so testing one covers both.
        if (SVN_IS_VALID_REVNUM(low)) {
            FMinRev = static_cast<int32_t>(low);
            FMaxRev = static_cast<int32_t>(high);
            FHasMixedRevisions = low != high;
        }
        FUrl = Rtl::FromUtf8(walk.RootUrl);
        FIsWcTagged = HasSegment(walk.RootUrl, "tags");

        apr_hash_t* needsLock = nullptr;
        // Depth empty asks about the target alone, not what lies below it.
        if (svn_error_t* e = svn_client_propget5(&needsLock, nullptr, SVN_PROP_NEEDS_LOCK, absolute, &working,
                                                 &working, nullptr, svn_depth_empty, nullptr, ctx, pool, pool))
            return Failure(e, place);
        // The presence of the property decides; its value is not read.
        FNeedsLocking = needsLock && apr_hash_count(needsLock) > 0;
        if (walk.RootLocked) {
            FIsLocked = true;
            FLockCreationDate = LocalDate(walk.LockCreated);
            FLockOwner = Rtl::FromUtf8(walk.LockOwner);
            FLockComment = Rtl::FromUtf8(walk.LockComment);
        }
        return Rtl::S_OK;
    }
};

}  // namespace

Rtl::IPtr<ISubWCRev> NewSubWCRev() { return Rtl::IPtr<ISubWCRev>(new TSubWCRev); }

}  // namespace Platform::Svn
