// Reading the elements off the state machines. Every state reachable from a
// handler's start state is visited; each start transition is a declaration.
// An element's content runs from its start transition's target to its own
// end transition: free rides are empty steps, a child element is one symbol
// (its own content skipped), the processing sub-state is the symbol
// "commands" and any other sub-state stands in with its own content. The
// resulting automaton becomes a regular expression by state elimination.
#include "Grammar.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace Reference {

using namespace Xml;

// ---- regular expressions over content symbols ---------------------------------------

struct TRegex {
    enum TKind { rxEmpty, rxSymbol, rxSequence, rxChoice, rxStar, rxOptional, rxPlus };
    TKind Kind;
    Text Name;
    // One item under a postfix, two or more in a sequence or choice, none otherwise.
    std::vector<std::shared_ptr<const TRegex>> Items;
    Text Shown;   // its rendering, which also decides equality
};

namespace {

using R = std::shared_ptr<const TRegex>;
using K = TRegex;

Text Render(const K& X);

// The items must be finished nodes, since Render reads their Shown. The result is const from here
// on, so its text stays true and nodes can be shared between expressions.
R Make(K::TKind Kind, Text Name, std::vector<R> Items)
{
    auto r = std::make_shared<K>(K{Kind, std::move(Name), std::move(Items), {}});
    r->Shown = Render(*r);
    return r;
}

R Empty() { return Make(K::rxEmpty, {}, {}); }
R Symbol(const Text& Name) { return Make(K::rxSymbol, Name, {}); }

// A null equals nothing, not even another null. Nodes of different kinds can be the same: text and
// text* both render as "text".
bool Same(const R& A, const R& B) { return A && B && A->Shown == B->Shown; }

// The item itself, parenthesized where a postfix or a sequence would bind wrongly.
Text Atom(const R& X, bool InSequence)
{
    // A sequence inside a sequence needs no parentheses, but (a, b)* and (a, b) | c do. A choice
    // gets them in both cases.
    const bool wrap = X->Kind == K::rxChoice || (!InSequence && X->Kind == K::rxSequence);
    return wrap ? u"(" + X->Shown + u")" : X->Shown;
}

Text Render(const K& X)
{
    switch (X.Kind) {
    case K::rxEmpty: return u"";
    // The plus belongs to the rendering alone; Name stays without it, so the postfix case below
    // can put a star there instead.
    case K::rxSymbol: return X.Name == CommandsSymbol ? X.Name + u"+" : X.Name;
    case K::rxSequence: {
        Text s;
        for (const R& i : X.Items) s += (s.empty() ? u"" : u", ") + Atom(i, true);
        return s;
    }
    case K::rxChoice: {
        Text s;
        for (const R& i : X.Items) s += (s.empty() ? u"" : u" | ") + Atom(i, false);
        return s;
    }
    case K::rxStar:
    case K::rxOptional:
    case K::rxPlus: {
        const R& i = X.Items[0];
        // A postfix on text is dropped, so text*, text? and text+ all read "text" and compare
        // equal in Same.
        if (i->Kind == K::rxSymbol && i->Name == u"text") return i->Name;
        // One or more commands, left out or repeated, are any number of them.
        if (i->Kind == K::rxSymbol && i->Name == CommandsSymbol)
            return X.Kind == K::rxPlus ? i->Shown : i->Name + u"*";
        return Atom(i, false) + (X.Kind == K::rxStar ? u"*" : X.Kind == K::rxOptional ? u"?" : u"+");
    }
    }
    return {};
}

// What X repeats or leaves out: the item under a postfix, else X.
const R& Inner(const R& X)
{
    return X->Kind == K::rxStar || X->Kind == K::rxOptional || X->Kind == K::rxPlus ? X->Items[0] : X;
}

// Looks at the outermost kind alone: the sequence a?, b? counts as not nullable although it can be
// empty. The callers then merely miss a simplification.
bool Nullable(const R& X) { return X->Kind == K::rxEmpty || X->Kind == K::rxStar || X->Kind == K::rxOptional; }

R Choice(std::vector<R> Items);

R Star(const R& X)
{
    // A missing loop (null) repeated is the empty step, not a missing path, so the ways through a
    // state without a loop survive.
    if (!X || X->Kind == K::rxEmpty) return Empty();
    if (X->Kind == K::rxStar) return X;
    if (X->Kind == K::rxOptional || X->Kind == K::rxPlus) return Star(X->Items[0]);
    // (a?, b*)* and (a? | b)* are (a | b)*.
    if ((X->Kind == K::rxSequence && std::all_of(X->Items.begin(), X->Items.end(), Nullable)) ||
        X->Kind == K::rxChoice) {
        // Once each part can be left out, repetition reaches the parts in whatever order, so the
        // postfixes inside add nothing and the star goes over a plain choice.
        std::vector<R> inner;
        for (const R& i : X->Items) inner.push_back(Inner(i));
        const R c = Choice(std::move(inner));
        // Recurses only when the rewrite changed something. Without this test a plain choice such
        // as a | b would come back as itself and recurse without end.
        if (c->Kind != X->Kind || c->Shown != X->Shown) return Star(c);
    }
    return Make(K::rxStar, {}, {X});
}

R Optional(const R& X)
{
    // These are returned as they are because they already allow nothing, or, for null, because a
    // missing path has nothing to leave out.
    if (!X || X->Kind == K::rxEmpty || X->Kind == K::rxStar || X->Kind == K::rxOptional) return X;
    if (X->Kind == K::rxPlus) return Star(X->Items[0]);
    return Make(K::rxOptional, {}, {X});
}

// Two neighbours in a sequence as one item, or null when they stay apart.
R Merge(const R& A, const R& B)
{
    if (!Same(Inner(A), Inner(B))) return nullptr;
    const R& x = Inner(A);
    // An item that is its own inner item occurs once. B may be an equal but separate node and then
    // yields its own kind, which counts as neither repeated nor left out.
    const auto kind = [](const R& Y, const R& X) { return Y == X ? K::rxSymbol : Y->Kind; };   // rxSymbol: once
    const K::TKind a = kind(A, x), b = kind(B, x);
    const bool aMany = a == K::rxStar || a == K::rxPlus, bMany = b == K::rxStar || b == K::rxPlus;
    const bool aNone = a == K::rxStar || a == K::rxOptional, bNone = b == K::rxStar || b == K::rxOptional;
    if (!aMany && !bMany) return nullptr;   // x?, x stays
    // At least one repeats: the pair repeats too, and may be left out when both may.
    if (aNone && bNone) return Star(x);
    // At least one of the two must occur here, so the pair becomes a plus: x, x* and x?, x+ both
    // give x+.
    if (a == K::rxPlus || b == K::rxPlus || !aNone || !bNone) return Make(K::rxPlus, {}, {x});
    return nullptr;
}

// x1, ..., xk, (x1, ..., xk)* and the reverse are (x1, ..., xk)+.
bool FoldRepeat(std::vector<R>& Items)
{
    for (size_t i = 0; i < Items.size(); ++i) {
        const R& star = Items[i];
        if (star->Kind != K::rxStar || star->Items[0]->Kind != K::rxSequence) continue;
        const std::vector<R>& body = star->Items[0]->Items;
        const size_t n = body.size();
        // True when the items from At on equal the repeated body one by one; the length test keeps
        // the comparison inside the list.
        const auto matches = [&](size_t At) {
            if (At + n > Items.size()) return false;
            for (size_t k = 0; k < n; ++k)
                if (!Same(Items[At + k], body[k])) return false;
            return true;
        };
        // Built before the erase below, which shifts the items and leaves the references star and
        // body stale. For the same reason the method returns after one fold and lets Cat call
        // again.
        const R plus = Make(K::rxPlus, {}, {star->Items[0]});
        if (matches(i + 1)) {
            Items.erase(Items.begin() + i + 1, Items.begin() + i + 1 + n);
            Items[i] = plus;
            return true;
        }
        // With a, b, (a, b)* the star is at i = 2 and n = 2, so items 0 and 1 go and the plus
        // lands at index 0. The test i >= n keeps i - n from wrapping around.
        if (i >= n && matches(i - n)) {
            Items.erase(Items.begin() + i - n, Items.begin() + i);
            Items[i - n] = plus;
            return true;
        }
    }
    return false;
}

// The alternatives a repeated choice offers; empty for anything else.
std::vector<R> Offers(const R& X)
{
    if (X->Kind != K::rxStar) return {};
    const R& body = X->Items[0];
    return body->Kind == K::rxChoice ? body->Items : std::vector<R>{body};
}

// Next to (a | b)*, an a? or (a | b)* more adds nothing.
bool Absorb(std::vector<R>& Items)
{
    for (size_t i = 0; i < Items.size(); ++i) {
        const std::vector<R> offers = Offers(Items[i]);
        if (offers.empty()) continue;
        const auto covered = [&](const R& X) {
            // A neighbour that must occur cannot be dropped: in (a | b)*, a the last a is
            // required, while in (a | b)*, a? it is not.
            if (!Nullable(X) || X->Kind == K::rxEmpty) return false;
            const R& inner = Inner(X);
            const std::vector<R> parts = inner->Kind == K::rxChoice ? inner->Items : std::vector<R>{inner};
            return std::all_of(parts.begin(), parts.end(), [&](const R& P) {
                return std::any_of(offers.begin(), offers.end(), [&](const R& O) { return Same(O, P); });
            });
        };
        // For i = 0 the index i - 1 wraps to the largest size_t and fails the range test, so the
        // first item simply has no left neighbour.
        for (size_t j : {i + 1, i - 1})
            if (j < Items.size() && covered(Items[j])) {
                Items.erase(Items.begin() + j);
                return true;
            }
    }
    return false;
}

// Nothing (no path) is a null pointer; it absorbs sequences and vanishes in choices.
R Cat(const R& A, const R& B)
{
    if (!A || !B) return nullptr;
    if (A->Kind == K::rxEmpty) return B;
    if (B->Kind == K::rxEmpty) return A;
    // Sequences are flattened into one list, so that the rules below also see neighbours across
    // the joint of A and B.
    std::vector<R> items;
    for (const R& x : {A, B}) {
        if (x->Kind == K::rxSequence)
            items.insert(items.end(), x->Items.begin(), x->Items.end());
        else
            items.push_back(x);
    }
    // Each rule that applies can make room for another, so they start over after every change. The
    // loop ends because each change removes at least one item.
    for (bool changed = true; changed;) {
        changed = FoldRepeat(items) || Absorb(items);
        for (size_t i = 0; !changed && i + 1 < items.size(); ++i)
            if (R m = Merge(items[i], items[i + 1])) {
                items[i] = m;
                items.erase(items.begin() + i + 1);
                changed = true;
            }
    }
    return items.size() == 1 ? items[0] : Make(K::rxSequence, {}, std::move(items));
}

R Choice(std::vector<R> Items)
{
    bool empty = false;
    std::vector<R> items;
    for (const R& x : Items) {
        // An optional alternative makes the whole choice optional instead: a? | b becomes (a |
        // b)?. The flag empty carries this to the end of the method.
        const R inner = x->Kind == K::rxOptional ? x->Items[0] : x;
        if (x->Kind == K::rxOptional || x->Kind == K::rxEmpty) empty = true;
        if (inner->Kind == K::rxEmpty) continue;
        const std::vector<R> parts = inner->Kind == K::rxChoice ? inner->Items : std::vector<R>{inner};
        for (const R& p : parts)
            if (std::none_of(items.begin(), items.end(), [&](const R& i) { return Same(i, p); })) items.push_back(p);
    }
    // The order of a choice says nothing: alphabetical reads best.
    std::sort(items.begin(), items.end(), [](const R& A, const R& B) { return A->Shown < B->Shown; });
    R r = items.empty() ? Empty() : items.size() == 1 ? items[0] : Make(K::rxChoice, {}, items);
    return empty ? Optional(r) : r;
}

// Joins two parallel ways. An empty one beside a gives a?, through Choice.
R Or(const R& A, const R& B)
{
    if (!A) return B;
    if (!B) return A;
    if (Same(A, B)) return A;
    return Choice({A, B});
}

}  // namespace

// ---- the walk ----------------------------------------------------------------------

TGrammar::TGrammar(const std::vector<TSource>& Sources)
{
    // Every source is walked before contents are computed, because ContentOf needs the command
    // entries, the starts and their handlers.
    for (const TSource& source : Sources) {
        FCommands.insert(source.Commands.RecEntry);
        Walk(*source.Handler);
    }

    // Contents first: they name the parents.
    std::map<PTransition, Text> contents;
    for (PTransition t : FStarts) contents[t] = ContentOf(t->RecToState, t->RecExitTransition, t, 0);
    // Commands and whatever stands inside them, to a fixed point.
    std::set<PTransition> underCommands;
    // A child can come before its parent in FStarts, so one round may not do. With e in d in the
    // command c and the order e, d, c, the rounds add c, then d, then e, and a fourth finds
    // nothing new.
    for (bool grew = true; grew;) {
        grew = false;
        for (PTransition t : FStarts) {
            if (underCommands.count(t)) continue;
            bool under = FCommands.count(From(t)) > 0;
            for (PTransition p : FParents[t]) under = under || underCommands.count(p);
            if (under) grew = underCommands.insert(t).second;
        }
    }
    for (PTransition t : FStarts) {
        TElement e;
        e.Namespace = NamespaceOf(t);
        e.Name = NameOf(t);
        e.Description = Text(t->Description());
        // One start may declare a name more than once; the handles then gather under that name.
        for (PXmlAttribute a = t->RecAttributeHead; a; a = a->RecNext) e.Attributes[AttributeName(t, a)].push_back(a);
        e.Content = contents[t];
        e.Command = FCommands.count(From(t)) > 0;
        e.UnderCommands = underCommands.count(t) > 0;
        for (PTransition p : FParents[t]) e.Parents.insert(NameOf(p));
        e.Transitions.push_back(t);
        const auto same = std::find_if(FElements.begin(), FElements.end(), [&](TElement& o) {
            if (o.Namespace != e.Namespace || o.Name != e.Name || o.Description != e.Description ||
                o.Content != e.Content || o.Command != e.Command || o.UnderCommands != e.UnderCommands ||
                o.Attributes.size() != e.Attributes.size())
                return false;
            // Both maps are sorted by name and were found equal in size, so walking them side by
            // side compares the names and j cannot run past its end. The handles may differ; they
            // are merged below.
            for (auto i = o.Attributes.begin(), j = e.Attributes.begin(); i != o.Attributes.end(); ++i, ++j)
                if (i->first != j->first) return false;
            return true;
        });
        if (same == FElements.end()) {
            FElements.push_back(std::move(e));
            // e has been moved from, and same is no element to merge into, so the merging below
            // must be skipped.
            continue;
        }
        same->Parents.insert(e.Parents.begin(), e.Parents.end());
        same->Transitions.push_back(t);
        for (auto& [name, handles] : e.Attributes)
            same->Attributes[name].insert(same->Attributes[name].end(), handles.begin(), handles.end());
    }
}

void TGrammar::Walk(const TXMLStateHandler& Handler)
{
    std::set<PXMLState> seen;
    std::deque<PXMLState> todo{Handler.StartState()};
    while (!todo.empty()) {
        PXMLState s = todo.front();
        todo.pop_front();
        // Skipping states already seen ends the walk on cycles and keeps a start from being listed
        // twice for this handler.
        if (!s || !seen.insert(s).second) continue;
        ForEachTransition(s, [&](PTransition t) {
            FOwner[t] = s;
            todo.push_back(t->RecToState);
            if (t->RecTransitionKind == TTransitionKind::tkStartElement) {
                FStarts.push_back(t);
                FHandlerOf[t] = &Handler;
            }
            // The state after the sub-state is queued directly, so it is reached without following
            // the exit from inside.
            if (t->RecTransitionKind == TTransitionKind::tkEnterSubstate) todo.push_back(t->RecExitTransition->RecToState);
        });
    }
    // The roots stand in no element.
    ForEachTransition(Handler.StartState(), [&](PTransition t) { FParents[t]; });
}

// Name indexes belong to the mapper of the handler that declared them, so they are resolved
// through HandlerOf. That lookup throws for a transition that the walk did not record as a start.
Text TGrammar::NameOf(PTransition Start) const
{
    return Text(HandlerOf(Start).ElementMapper().ElementName(Start->RecElementNameIndex));
}

Text TGrammar::NamespaceOf(PTransition Start) const
{
    return Text(HandlerOf(Start).ElementMapper().NamespaceName(Start->RecNamespaceIndex));
}

Text TGrammar::AttributeName(PTransition Start, PXmlAttribute Attribute) const
{
    return Text(HandlerOf(Start).ElementMapper().ElementName(Attribute->RecNameIndex));
}

Text TGrammar::ContentOf(PXMLState Entry, PTransition Last, PTransition Parent, int Depth)
{
    const R content = Content(Entry, Last, Parent, Depth);
    // No way to the end is told apart from an element that holds nothing, whose text is empty.
    return content ? content->Shown : u"(nothing)";
}

R TGrammar::Content(PXMLState Entry, PTransition Last, PTransition Parent, int Depth)
{
    // Stops the recursion when a sub-state leads back into itself. Depth counts nested sub-states,
    // not child elements, whose content is not entered here.
    if (Depth > 8) throw std::runtime_error("sub-states nest too deeply");
    // Node 0 is the start, node 1 the end; states follow in the order found.
    std::map<PXMLState, size_t> node;
    std::vector<PXMLState> states;
    std::map<std::pair<size_t, size_t>, R> edge;
    // Parallel edges between two nodes become one choice; a pair not seen before starts as null,
    // which Or replaces with X.
    const auto add = [&](size_t From, size_t To, const R& X) { edge[{From, To}] = Or(edge[{From, To}], X); };
    const auto nodeOf = [&](PXMLState S) {
        // The state at index i is node i + 2. A state met for the first time is appended, which
        // lengthens the loop below, so that loop goes by index.
        auto [at, fresh] = node.emplace(S, states.size() + 2);
        if (fresh) states.push_back(S);
        return at->second;
    };
    add(0, nodeOf(Entry), Empty());
    for (size_t i = 0; i < states.size(); ++i) {
        const PXMLState s = states[i];
        const size_t from = i + 2;
        // A loop on the state, since reading characters does not leave it; elimination later turns
        // it into a star.
        if (s->RecCharacterEvent) add(from, from, Symbol(u"text"));
        ForEachTransition(s, [&](PTransition t) {
            switch (t->RecTransitionKind) {
            case TTransitionKind::tkFreeRide: add(from, nodeOf(t->RecToState), Empty()); break;
            case TTransitionKind::tkStartElement:
                // This fills FParents as a side effect, which is why contents are computed before
                // parents are read. Parent is passed on unchanged into sub-states, so children
                // found there belong to the surrounding element.
                FParents[t].insert(Parent);
                add(from, nodeOf(t->RecExitTransition->RecToState), Symbol(NameOf(t)));
                break;
            case TTransitionKind::tkEnterSubstate: {
                const PTransition exit = t->RecExitTransition;
                if (FCommands.count(t->RecToState)) {
                    add(from, nodeOf(exit->RecToState), Symbol(CommandsSymbol));
                } else {
                    // If the sub-state cannot reach its exit, Content gives null and the edge adds
                    // no way through.
                    add(from, nodeOf(exit->RecToState),
                        Content(t->RecToState, exit, Parent, Depth + 1));
                }
                break;
            }
            case TTransitionKind::tkEndElement:
            case TTransitionKind::tkExitSubstate:
                // Ends and exits other than Last are ignored: they belong to something else that
                // shares this state.
                if (t == Last) add(from, 1, Empty());
                break;
            case TTransitionKind::tkStartLookup: break;
            }
        });
    }
    // State elimination, last found first.
    for (size_t k = states.size() + 1; k >= 2; --k) {
        const R loop = edge.count({k, k}) ? Star(edge[{k, k}]) : Empty();
        // Collected before edges are added, so that add does not change the map while it is being
        // read.
        std::vector<std::pair<size_t, R>> in, out;
        for (const auto& [key, x] : edge) {
            if (!x || key.first == key.second) continue;
            if (key.second == k) in.emplace_back(key.first, x);
            if (key.first == k) out.emplace_back(key.second, x);
        }
        for (const auto& [p, a] : in)
            for (const auto& [q, b] : out) add(p, q, Cat(Cat(a, loop), b));
        // Edges touching k must go, its loop included, or later rounds would take k for a
        // neighbour again.
        for (auto it = edge.begin(); it != edge.end();)
            it = it->first.first == k || it->first.second == k ? edge.erase(it) : std::next(it);
    }
    // Null when no way led from start to end.
    return edge[{0, 1}];
}

std::map<PTransition, std::vector<PTransition>> TGrammar::Paths(PXMLState From) const
{
    return Search(From, nullptr, nullptr);
}

// The search begins inside the element with nothing counted as open, so its own end is recognized
// as the goal. The result is empty when the end cannot be reached.
std::vector<PTransition> TGrammar::Completion(PTransition Start) const
{
    std::vector<PTransition> way;
    Search(Start->RecToState, Start->RecExitTransition, &way);
    return way;
}

std::vector<PTransition> TGrammar::Completion(PXMLState State, PTransition End) const
{
    std::vector<PTransition> way;
    // State may lie in a sub-state whose entry this search has not seen, so exits are allowed
    // without a matching entry.
    Search(State, End, &way, true);
    return way;
}

std::map<PTransition, std::vector<PTransition>> TGrammar::Search(PXMLState From, PTransition Goal,
                                                                 std::vector<PTransition>* GoalWay, bool AnyExit) const
{
    // A way so far: the state, the sub-states entered (their exits) and the
    // elements open, with the step that led here.
    struct TNode {
        PXMLState State;
        std::vector<PTransition> Contexts;
        std::vector<PTransition> Open;
        // An index rather than a pointer, since nodes grows during the search and may move.
        // SIZE_MAX marks the first node.
        size_t Previous;
        PTransition Step;
    };
    // An element that can hold itself would otherwise open forever, as each deeper stack counts as
    // a new situation in seen.
    constexpr size_t MaxNesting = 6;
    std::vector<TNode> nodes{{From, {}, {}, SIZE_MAX, nullptr}};
    // The stacks are part of the key because they decide which ends and exits may be taken from
    // the same state.
    std::set<std::tuple<PXMLState, std::vector<PTransition>, std::vector<PTransition>>> seen;
    std::map<PTransition, std::vector<PTransition>> paths;
    // Follows the links back to the start and reverses them. Free rides and moves into or out of
    // sub-states carry no step and leave no trace in the way.
    const auto wayTo = [&](size_t Node) {
        std::vector<PTransition> way;
        for (size_t n = Node; n != SIZE_MAX; n = nodes[n].Previous)
            if (nodes[n].Step) way.push_back(nodes[n].Step);
        return std::vector<PTransition>(way.rbegin(), way.rend());
    };
    // Nodes are handled in the order they were added, so the first way found takes the fewest
    // moves, silent ones included. With a goal the search stops once its way is filled, and the
    // returned paths may then be incomplete.
    for (size_t i = 0; i < nodes.size() && !(GoalWay && !GoalWay->empty()); ++i) {
        // A copy, because next appends to nodes and a reference could dangle.
        const TNode node = nodes[i];
        if (!seen.emplace(node.State, node.Contexts, node.Open).second) continue;
        const auto next = [&](PXMLState To, std::vector<PTransition> Contexts, std::vector<PTransition> Open,
                              PTransition Step) {
            if (To && Contexts.size() <= MaxNesting && Open.size() <= MaxNesting)
                nodes.push_back({To, std::move(Contexts), std::move(Open), i, Step});
        };
        ForEachTransition(node.State, [&](PTransition t) {
            switch (t->RecTransitionKind) {
            case TTransitionKind::tkFreeRide: next(t->RecToState, node.Contexts, node.Open, nullptr); break;
            case TTransitionKind::tkStartElement: {
                std::vector<PTransition> open = node.Open;
                open.push_back(t);
                next(t->RecToState, node.Contexts, open, t);
                // The first way found is kept; later ones take at least as many moves.
                if (!paths.count(t)) {
                    std::vector<PTransition> way = wayTo(i);
                    way.push_back(t);
                    paths[t] = std::move(way);
                }
                break;
            }
            case TTransitionKind::tkEndElement:
                // The goal counts only outside child elements and entered sub-states, and the
                // first way found is kept.
                if (t == Goal && node.Open.empty() && node.Contexts.empty() && GoalWay && GoalWay->empty()) {
                    *GoalWay = wayTo(i);
                    GoalWay->push_back(t);
                }
                // An end closes the innermost open element and no other. An end without an open
                // element is not followed, so the search stays inside the element it began in.
                if (!node.Open.empty() && node.Open.back()->RecExitTransition == t) {
                    std::vector<PTransition> open = node.Open;
                    open.pop_back();
                    next(t->RecToState, node.Contexts, open, t);
                }
                break;
            case TTransitionKind::tkEnterSubstate:
                // A command sub-state is neither entered nor stepped over, so no way continues
                // through it, unlike in Content, where it is one symbol.
                if (!FCommands.count(t->RecToState)) {
                    std::vector<PTransition> contexts = node.Contexts;
                    contexts.push_back(t->RecExitTransition);
                    next(t->RecToState, contexts, node.Open, nullptr);
                }
                break;
            case TTransitionKind::tkExitSubstate:
                // This covers the sub-state the search began in; sub-states entered on the way
                // still need their own exit.
                if (AnyExit && node.Contexts.empty()) next(t->RecToState, {}, node.Open, nullptr);
                // The exit must be the one noted on entry, so a sub-state used from several places
                // returns to where it was entered.
                if (!node.Contexts.empty() && node.Contexts.back() == t) {
                    std::vector<PTransition> contexts = node.Contexts;
                    contexts.pop_back();
                    next(t->RecToState, contexts, node.Open, nullptr);
                }
                break;
            case TTransitionKind::tkStartLookup: break;
            }
        });
    }
    return paths;
}

}  // namespace Reference
