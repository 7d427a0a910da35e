/*
 * Translates the dialogs' function enumerators into export names and asks the loaded library for
 * them. The names must match the library's exports exactly.
 */
#include "config/qtviews/CoreFamilyLibrary.h"

bool CCoreFamilyLibrary::Has(EFamilyFunction eFunction) const
{
    switch (eFunction) {
    case EFamilyFunction::PassThruOpen:
        return m_library.Has("PassThruOpen");
    case EFamilyFunction::PassThruClose:
        return m_library.Has("PassThruClose");
    case EFamilyFunction::PassThruReadVersion:
        return m_library.Has("PassThruReadVersion");
    case EFamilyFunction::PassThruReadBLVersion:
        return m_library.Has("PassThruReadBLVersion");
    case EFamilyFunction::PassThruReadHWVersion:
        return m_library.Has("PassThruReadHWVersion");
    case EFamilyFunction::ZelPassThruCommand:
        return m_library.Has("ZelPassThruCommand");
    }
    // Reached only by a value outside the cases above, which counts as absent.
    return false;
}
