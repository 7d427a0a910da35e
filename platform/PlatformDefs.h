// Calling convention and export markers of the suite's C interfaces.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KVX_API __stdcall
#else
#define KVX_API
#endif

#if defined(_WIN32)
#define KVX_EXPORT extern "C" __declspec(dllexport)
#else
#define KVX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The C interface of a static library that more than one module links, each
// module choosing which of its functions it exports: a Windows DLL by its
// module-definition file alone (an export marker in the objects would export
// them from every DLL that links the library), elsewhere by its version
// script over visible functions.
#if defined(_WIN32)
#define KVX_LINKED extern "C"
#else
#define KVX_LINKED extern "C" __attribute__((visibility("default")))
#endif

// Embeds the product version text in the module, where GetFileProductVersion
// (Process.h) finds it: "KVX-PRODUCT-VERSION:" followed by the text and a NUL,
// at most 98 characters. Place it in a source file that is surely linked into
// the module (one holding exported functions).
#if defined(__GNUC__)
#define KVX_DEFINE_PRODUCT_VERSION(text) \
    __attribute__((used)) static const char kvx_product_version_marker[] = "KVX-PRODUCT-VERSION:" text
#else
#define KVX_DEFINE_PRODUCT_VERSION(text) static const char kvx_product_version_marker[] = "KVX-PRODUCT-VERSION:" text
#endif
