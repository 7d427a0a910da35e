// The utility's message boxes as Qt message boxes (the command-line modes'
// boxes, which have no dialog of their own).
#pragma once

#include <string>

#include "config/core/MessageBox.h"

class CQtMessageBox : public IMessageBox {
public:
    // pOwner: the owning QWidget, or null.
    EMsgAnswer Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons, EMsgIcon eIcon,
                    void* pOwner) override;
};
