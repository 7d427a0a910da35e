/*
 * Prints caption and text on one line and answers OK at once, whatever buttons were asked for; a
 * null stream prints nothing.
 */
#include "config/core/ConsoleMessageBox.h"

EMsgAnswer CConsoleMessageBox::Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons,
                                    EMsgIcon eIcon, void* pOwner)
{
    (void)eButtons;
    (void)eIcon;
    (void)pOwner;
    if (m_pStream != nullptr) {
        std::fprintf(m_pStream, "[%s] %s\n", strCaption.c_str(), strText.c_str());
    }
    return EMsgAnswer::Ok;
}
