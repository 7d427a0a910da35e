// Message boxes without a window system: the text goes to the error stream
// and the box answers its default button (OK).
#pragma once

#include <cstdio>

#include "config/core/MessageBox.h"

class CConsoleMessageBox : public IMessageBox {
public:
    explicit CConsoleMessageBox(std::FILE* pStream = stderr) : m_pStream(pStream) {}
    EMsgAnswer Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons, EMsgIcon eIcon,
                    void* pOwner) override;

private:
    std::FILE* m_pStream;
};
