// The observer slot of each thread.
#include "Utils/AttributeObserver.h"

namespace Utils {

namespace {
thread_local IAttributeObserver* ThreadObserver = nullptr;
}

IAttributeObserver* AttributeObserver() noexcept { return ThreadObserver; }

void SetAttributeObserver(IAttributeObserver* Observer) noexcept { ThreadObserver = Observer; }

}  // namespace Utils
