// TStrings and TStringList: the run-time library's list of strings, each with
// an optional object, as scripts meet it (the input lines of a run) and as
// the INI file keeps its sections. TStrings holds what every string list
// shares (text in lines, comma and delimited text, name=value pairs, files);
// TStringList stores the items and adds sorting, duplicate handling and the
// change events. Indices are 0-based; a bad one raises EStringListError
// "List index out of bounds (%d)". Text in bytes goes through encoding
// objects: the encoding of the last load, else DefaultEncoding (UTF-8
// without a byte-order mark unless set); the list holds the encodings it
// cloned for itself and frees them when it replaces them or goes. A load
// and a save give back the bytes of every line the script did not touch:
// text without a mark that is not UTF-8 is read in the ANSI code page, and
// the save keeps the file's encoding, line break and missing last break.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Rtl/Persistent.h"
#include "Rtl/Streams.h"

namespace Rtl {

inline constexpr UnicodeStringView SUndecodableFileLine = u"Cannot read file \"%s\": line %d is not valid text in code page %s";
inline constexpr UnicodeStringView SUndecodableLine = u"Cannot read the text: line %d is not valid text in code page %s";
inline constexpr UnicodeStringView SUnencodableFileLine =
    u"Cannot save file \"%s\": line %d holds a character that code page %s cannot hold";
inline constexpr UnicodeStringView SUnencodableLine = u"Cannot save the text: line %d holds a character that code page %s cannot hold";

class TStrings : public TPersistent {
    RTL_CLASS_DEF(TStrings, TPersistent, u"System.Classes")
public:
    TStrings() = default;
    ~TStrings() override;

    int32_t Count() const { return GetCount(); }
    UnicodeString Strings(int32_t Index) const { return Get(Index); }
    void SetStrings(int32_t Index, UnicodeStringView S) { Put(Index, S); }
    TObject* Objects(int32_t Index) const { return GetObject(Index); }
    void SetObjects(int32_t Index, TObject* AObject) { PutObject(Index, AObject); }

    // The index of the new string (a sorted list may answer where it went).
    virtual int32_t Add(UnicodeStringView S);
    virtual int32_t AddObject(UnicodeStringView S, TObject* AObject);
    virtual void Insert(int32_t Index, UnicodeStringView S) = 0;
    virtual void InsertObject(int32_t Index, UnicodeStringView S, TObject* AObject);
    virtual void Delete(int32_t Index) = 0;
    virtual void Clear() = 0;
    void Append(UnicodeStringView S) { Add(S); }
    // Moves the string and its object from CurIndex to NewIndex.
    virtual void Move(int32_t CurIndex, int32_t NewIndex);
    virtual void Exchange(int32_t Index1, int32_t Index2);
    // Room for items; below Count raises "List capacity out of bounds (%d)".
    virtual int32_t GetCapacity() const { return GetCount(); }
    virtual void SetCapacity(int32_t NewCapacity);
    // The same strings in the same order, compared exactly.
    using TObject::Equals;
    bool Equals(const TStrings& Strings) const;
    virtual void AddStrings(const TStrings& Strings);
    // A TStrings source replaces the content and copies the separators;
    // other sources go through TPersistent. The strings are added as Add
    // adds them, under the list's own Sorted, Duplicates and CaseSensitive;
    // a string the list refuses leaves it as it was.
    void Assign(TPersistent* Source) override;

    // -1 when absent. IndexOf (of an unsorted list: a sorted one finds as
    // Find does) and the name lookups take what SameStrings takes.
    virtual int32_t IndexOf(UnicodeStringView S) const;
    virtual int32_t IndexOfName(UnicodeStringView Name) const;
    int32_t IndexOfObject(TObject* AObject) const;

    // Every string followed by LineBreak ("\n" unless set); its length is
    // checked before anything is built. Setting splits at CR, LF and CR LF,
    // and at LineBreak too where it is none of those (nor empty); a final
    // line break adds no empty line. The lines are added as Add adds them;
    // a line the list refuses leaves it as it was (so too for the other
    // texts set and the loads, which split alike).
    UnicodeString Text() const;
    void SetText(UnicodeStringView Value);
    const UnicodeString& LineBreak() const noexcept { return FLineBreak; }
    // Once set (LF too), saving ends every line with it.
    void SetLineBreak(UnicodeStringView Value)
    {
        FLineBreak = Value;
        FLineBreakSet = true;
    }
    // DelimitedText with ',' and '"', not strict.
    UnicodeString CommaText() const;
    void SetCommaText(UnicodeStringView Value);
    // Strings joined by Delimiter; one that holds a delimiter, the quote
    // character or (unless StrictDelimiter) a character up to ' ' is quoted.
    // Setting splits at Delimiter and (unless StrictDelimiter) at blanks and
    // control characters; quoted parts keep them.
    UnicodeString DelimitedText() const;
    void SetDelimitedText(UnicodeStringView Value);
    Char Delimiter() const noexcept { return FDelimiter; }
    void SetDelimiter(Char Value) noexcept { FDelimiter = Value; }
    Char QuoteChar() const noexcept { return FQuoteChar; }
    void SetQuoteChar(Char Value) noexcept { FQuoteChar = Value; }
    bool StrictDelimiter() const noexcept { return FStrictDelimiter; }
    void SetStrictDelimiter(bool Value) noexcept { FStrictDelimiter = Value; }

    // Name=value pairs: the part before the first separator is the name.
    Char NameValueSeparator() const noexcept { return FNameValueSeparator; }
    void SetNameValueSeparator(Char Value) noexcept { FNameValueSeparator = Value; }
    UnicodeString Names(int32_t Index) const;
    UnicodeString Values(UnicodeStringView Name) const;
    // An empty value deletes the pair; a new name is added.
    void SetValues(UnicodeStringView Name, UnicodeStringView Value);
    UnicodeString ValueFromIndex(int32_t Index) const;
    void SetValueFromIndex(int32_t Index, UnicodeStringView Value);

    // Text files and streams: a UTF-8, UTF-16 LE or UTF-16 BE byte-order
    // mark picks the encoding, else DefaultEncoding reads them; while that
    // is TEncoding::Default, text that is not valid UTF-8 is read in the
    // ANSI code page (1252), in which every byte reads and writes back as
    // it was. Bytes the chosen encoding cannot read raise EEncodingError
    // naming the file (or the text) and the line. Encoding then answers the
    // encoding used (nil before any load). Saving writes with Encoding, else
    // DefaultEncoding, after that encoding's preamble, with the line break
    // of the text last loaded and without a last line break where that text
    // had none (until the list is cleared; an Assign takes the source's
    // form); once LineBreak is set, every line ends with LineBreak instead. A character the encoding cannot hold
    // raises EEncodingError naming the line and the code page, and nothing
    // is written. File failures raise
    // EFOpenError "Cannot open file "%s". %s" or EFCreateError "Cannot
    // create file "%s". %s"; a nil stream raises EArgumentNilException. A
    // save replaces the file whole (TFileSave).
    void LoadFromFile(UnicodeStringView FileName);
    void SaveToFile(UnicodeStringView FileName) const;
    // LoadFromFile of a file's Bytes read already (Source names the file
    // for errors); the bytes SaveToFile writes (Target names it), and those
    // of one line break in them, which pad a file written in place.
    void LoadFromBytes(std::string_view Bytes, UnicodeStringView Source);
    std::string TextBytes(UnicodeStringView Target) const;
    std::string LineBreakBytes() const;
    // Makes the list what a load of the bytes its save writes gives, for
    // lines without line breaks of their own: an empty last line without a
    // line break goes (the break before it ends the text), and a text with
    // no line break at all takes the one a load takes. Answers whether
    // anything changed.
    bool SettleTextForm();
    // A save ends the last line with a line break from now on, as after
    // Clear (for a line put after a last line read without one, which
    // another program may be still writing).
    void EndLastLine() noexcept { FTextForm.TrailingLineBreak = true; }
    void LoadFromStream(TStream* Stream);
    void SaveToStream(TStream* Stream) const;
    TEncoding* Encoding() const noexcept { return FEncoding.Get(); }
    TEncoding* DefaultEncoding() const noexcept { return FDefaultEncoding.Get(); }
    // A shared encoding is kept as it is, any other cloned; nil sets TEncoding::Default.
    void SetDefaultEncoding(TEncoding* Value);

    // Changes between the outermost BeginUpdate and its EndUpdate report
    // themselves once.
    void BeginUpdate();
    void EndUpdate();

    // The serial the object at Index had when it was stored (0: none kept).
    virtual uint64_t ObjectSerial(int32_t Index) const { return 0; }

protected:
    virtual UnicodeString Get(int32_t Index) const = 0;
    virtual void Put(int32_t Index, UnicodeStringView S);
    virtual TObject* GetObject(int32_t Index) const;
    virtual void PutObject(int32_t Index, TObject* AObject);
    virtual int32_t GetCount() const = 0;
    // Puts S at Index, or adds it when Index < 0; a Put that raises leaves
    // the list as it was.
    virtual void PutOrAdd(int32_t Index, UnicodeStringView S);
    // Locale-aware, ignoring case.
    virtual int CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const;
    // Whether IndexOf and the name lookups take S1 for S2: the same text up
    // to case (SameTextUpToCase), never a collation's equality, which may
    // ignore characters (punctuation and blanks under th_TH, NUL anywhere).
    virtual bool SameStrings(UnicodeStringView S1, UnicodeStringView S2) const;
    virtual void SetUpdateState(bool Updating);
    // Gives the next line in Line, or answers false when there is none.
    using TLineSource = std::function<bool(UnicodeString& Line)>;
    // Adds the lines Next gives, as Add would one by one; Count, about how
    // many they are, serves to reserve room.
    virtual void AddLines(size_t Count, const TLineSource& Next);
    int32_t UpdateCount() const noexcept { return FUpdateCount; }
    // A cleared list no longer holds the last line of the text it loaded:
    // a save ends its own last line with a line break.
    void Cleared() noexcept { FTextForm.TrailingLineBreak = true; }
    // Empties the list and runs Fill, which adds the new content. Here as
    // Clear then Fill; a list that can keeps its old content until Fill
    // is done and, where Fill raises, keeps it: all or nothing.
    virtual void ReplaceItems(const std::function<void()>& Fill);
    // The separators, line break and default encoding of Source.
    void AssignSettings(const TStrings& Source);
    // The lines are Source's now: a save writes them as Source's would (its
    // line break, its last line's), not in the form of a text loaded before.
    void TakeTextForm(const TStrings& Source) { FTextForm = Source.FTextForm; }

    // Runs Body between BeginUpdate and EndUpdate; a failing EndUpdate
    // never replaces an exception of Body.
    template <class F> void Updating(F&& Body)
    {
        BeginUpdate();
        try {
            Body();
        } catch (...) {
            EndUpdateQuietly();
            throw;
        }
        EndUpdate();
    }

private:
    // An encoding the list uses: a shared one, or a clone of its own that it
    // holds and frees.
    class TListEncoding {
    public:
        explicit TListEncoding(TEncoding* Shared = nullptr) noexcept : FEncoding(Shared) {}
        TListEncoding(const TListEncoding&) = delete;
        TListEncoding& operator=(const TListEncoding&) = delete;
        ~TListEncoding() { Reset(nullptr); }
        TEncoding* Get() const noexcept { return FEncoding; }
        // Keeps a shared encoding, clones any other.
        void Set(TEncoding* Value);
        void Reset(TEncoding* Shared) noexcept;

    private:
        TEncoding* FEncoding;
        TObjectHold FHold;   // on the own clone
    };

    // How the text last loaded was written, so that a save writes it so again.
    struct TTextForm {
        UnicodeString LineBreak = sLineBreak;   // its first line break
        bool TrailingLineBreak = true;          // whether its last line ended with one
    };

    void EndUpdateQuietly() noexcept;
    // SetText's lines added to the list.
    void AddText(UnicodeStringView Value);
    // The LineBreak a text also splits at: empty where it is a line break
    // already (LF, CR LF, CR) or empty.
    UnicodeStringView ExtraBreak() const noexcept;
    // LoadFromBytes; with GiveBack, the pages of Bytes already read go back
    // to the system as the load goes on (Bytes is read no more after it).
    void LoadBytes(std::string_view Bytes, UnicodeStringView Source, bool GiveBack);

    int32_t FUpdateCount = 0;
    Char FDelimiter = u',';
    Char FQuoteChar = u'"';
    Char FNameValueSeparator = u'=';
    bool FStrictDelimiter = false;
    bool FLineBreakSet = false;   // LineBreak was set: the loaded text's form no longer counts
    UnicodeString FLineBreak = sLineBreak;
    TTextForm FTextForm;
    TListEncoding FEncoding;
    TListEncoding FDefaultEncoding{TEncoding::Default()};
};

enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };
using enum TDuplicates;

class TStringList;
// Compares the items at two indices: negative, zero or positive.
using TStringListSortCompare = std::function<int(TStringList& List, int32_t Index1, int32_t Index2)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TStringList : public TStrings {
    RTL_CLASS_DEF(TStringList, TStrings, u"System.Classes", TCtor<>)
public:
    TStringList();
    explicit TStringList(bool OwnsObjects);
    ~TStringList() override;

    int32_t Add(UnicodeStringView S) override;
    int32_t AddObject(UnicodeStringView S, TObject* AObject) override;
    void Insert(int32_t Index, UnicodeStringView S) override;
    void InsertObject(int32_t Index, UnicodeStringView S, TObject* AObject) override;
    void Delete(int32_t Index) override;
    void Clear() override;
    // Both refused on a sorted list before anything changes.
    void Move(int32_t CurIndex, int32_t NewIndex) override;
    void Exchange(int32_t Index1, int32_t Index2) override;
    int32_t GetCapacity() const override { return static_cast<int32_t>(FList.capacity()); }
    // Up to MaxListSize items.
    void SetCapacity(int32_t NewCapacity) override;
    uint64_t ObjectSerial(int32_t Index) const override;
    // A TStringList source passes Sorted, Duplicates and CaseSensitive
    // first, then its strings and objects in its order: the list equals
    // it (a sorted list of another class sorts them by its own comparison,
    // stable). Nothing changes where the copy cannot be made.
    void Assign(TPersistent* Source) override;
    int32_t IndexOf(UnicodeStringView S) const override;
    // The item's text itself, not a copy; valid until the list changes.
    const UnicodeString& StringRef(int32_t Index) const;

    // Binary search of a sorted list: true when S is there; Index is where
    // it is (the first of its equals) or where it would go.
    // A sorted TStringList keeps the sort keys of its items and compares
    // those (ICU's comparison orders a few texts otherwise than its keys),
    // so that Find, IndexOf and Add keep the order Sort gives.
    virtual bool Find(UnicodeStringView S, int32_t& Index) const;
    // Both do nothing on a list that is already Sorted.
    virtual void Sort();
    virtual void CustomSort(const TStringListSortCompare& Compare);

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool Value);
    // Applies to sorted lists only. A duplicate is equal in the order and,
    // where the list keeps collation keys, the same text too (SameStrings).
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) noexcept { FDuplicates = Value; }
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);
    // An owned object is freed when its item is deleted or the list cleared
    // or destroyed, unless it has already been freed elsewhere.
    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    UnicodeString Get(int32_t Index) const override;
    void Put(int32_t Index, UnicodeStringView S) override;
    TObject* GetObject(int32_t Index) const override;
    void PutObject(int32_t Index, TObject* AObject) override;
    int32_t GetCount() const override { return static_cast<int32_t>(FList.size()); }
    // Locale-aware; ignores case unless CaseSensitive.
    int CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const override;
    // Exactly where CaseSensitive.
    bool SameStrings(UnicodeStringView S1, UnicodeStringView S2) const override;
    // A sorted list refuses before it adds a line to put S in.
    void PutOrAdd(int32_t Index, UnicodeStringView S) override;
    void SetUpdateState(bool Updating) override;
    // An unsorted list takes the lines in one go, as its own Add would (a
    // subclass that changes what Add does overrides this too).
    void AddLines(size_t Count, const TLineSource& Next) override;
    // All or nothing.
    void ReplaceItems(const std::function<void()>& Fill) override;
    virtual void Changed();
    virtual void Changing();
    void InsertItem(int32_t Index, UnicodeStringView S, TObject* AObject);

private:
    struct TStringItem {
        UnicodeString FString;
        TObject* FObject = nullptr;
        uint64_t FSerial = 0;   // the object's serial when it was stored; 0 when it was not alive
    };
    class TSortKeys;
    static TStringItem MakeItem(UnicodeStringView S, TObject* AObject);
    // The sort key of S, whose order is Sort's where CaseSensitive is as
    // given; Out is cleared first.
    static void MakeKey(UnicodeStringView S, bool CaseSensitive, std::string& Out);
    // Whether the list keeps keys while Sorted: where it compares as
    // TStringList does (a subclass may not).
    bool KeepsKeys() const noexcept;
    // The keys of Items, made anew.
    static std::unique_ptr<TSortKeys> KeysFor(const std::vector<TStringItem>& Items, bool CaseSensitive);
    // FKeys made for the items, where the list keeps them.
    void KeepKeys();
    // The order Sort puts Items in, as indices.
    std::vector<int32_t> SortOrder(const std::vector<TStringItem>& Items) const;
    // Find among the keys the list keeps.
    bool FindKey(std::string_view Key, int32_t& Index) const;
    // Inserts the item and, where the list keeps keys, Key, its key.
    void InsertKeyed(int32_t Index, UnicodeStringView S, TObject* AObject, std::string_view Key);
    static void FreeOwned(const TStringItem& Item) noexcept;
    // Puts Items in Order, a permutation of their indices, which it uses up.
    static void Reorder(std::vector<TStringItem>& Items, std::vector<int32_t>& Order);
    void CheckIndex(int32_t Index) const;

    std::vector<TStringItem> FList;
    std::unique_ptr<TSortKeys> FKeys;   // the key of each item, where the list keeps keys
    bool FSorted = false;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
    TDuplicates FDuplicates = dupIgnore;
};

inline constexpr UnicodeStringView SListIndexError = u"List index out of bounds (%d)";
inline constexpr UnicodeStringView SDuplicateString = u"String list does not allow duplicates";
inline constexpr UnicodeStringView SSortedListError = u"Operation not allowed on sorted list";
inline constexpr UnicodeStringView SListCapacityError = u"List capacity out of bounds (%d)";
inline constexpr UnicodeStringView SStringsNotAssigned = u"Strings is not assigned";
inline constexpr int32_t MaxListSize = 1 << 22;

}  // namespace Rtl
