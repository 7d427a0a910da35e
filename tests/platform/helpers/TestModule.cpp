// A small shared library for the loading tests: one exported function and
// an embedded product version.
#include "platform/PlatformDefs.h"

KVX_DEFINE_PRODUCT_VERSION("9.8.7-test");

KVX_EXPORT int KvxTestModuleAdd(int a, int b)
{
    return a + b;
}
