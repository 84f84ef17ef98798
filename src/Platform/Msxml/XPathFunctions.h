// The XPath string functions whose work in libxml2 is the product of their
// arguments' lengths (contains, substring-before, substring-after,
// translate), put in place of libxml2's in a context by versions of our own
// that take time in proportion to the lengths and look at the time bound of
// the thread as they start and as they go.
#pragma once

struct _xmlXPathContext;

namespace Platform::Msxml {

// Replaces the four functions in Context, which libxml2 made with its own;
// false when memory ran out on the way.
bool UseLinearStringFunctions(_xmlXPathContext& Context);

}  // namespace Platform::Msxml
