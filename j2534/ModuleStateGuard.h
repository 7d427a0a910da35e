// Switches to the library's module state for the duration of an export. The
// class library that needs this switch on Windows is not used here, so the
// guard does nothing; it keeps the place where a port would switch.
#pragma once

class CModuleStateGuard {
public:
    CModuleStateGuard() {}
    ~CModuleStateGuard() {}
    CModuleStateGuard(const CModuleStateGuard&) = delete;
    CModuleStateGuard& operator=(const CModuleStateGuard&) = delete;
};
