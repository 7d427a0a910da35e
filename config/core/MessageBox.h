// The message boxes of the configuration utility. The program hands every
// box to one IMessageBox: the window toolkit's boxes in the real program, a
// scripted one in tests, CConsoleMessageBox without a window system.
#pragma once

#include <string>

enum class EMsgButtons { Ok, OkCancel };
enum class EMsgIcon { None, Error, Question, Information };
enum class EMsgAnswer { Ok, Cancel };

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows the text with its caption and waits for the answer. pOwner is
    // the owning window's handle in the toolkit's terms, or null for none.
    virtual EMsgAnswer Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons,
                            EMsgIcon eIcon, void* pOwner) = 0;
};
