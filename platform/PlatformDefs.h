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
