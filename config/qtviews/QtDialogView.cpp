/*
 * Turns a dialog template into Qt widgets and connects them to the dialog's logic in both
 * directions. Build creates the controls and records them by id in m_controls; the logic's calls
 * then find their widget there and do nothing, or return an empty result, when the id is unknown
 * or the widget is of another kind. Clicks, Enter, Escape and closing go to the logic, and the
 * window ends only when the logic calls EndDialog. Modal children are views of the same class,
 * nested on the stack.
 */
#include "config/qtviews/QtDialogView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The logic's strings are taken as UTF-8. Passing the size keeps text after an embedded zero
// character.
QString ToQt(const std::string& sText)
{
    return QString::fromUtf8(sText.c_str(), static_cast<qsizetype>(sText.size()));
}

std::string FromQt(const QString& sText)
{
    const QByteArray bytes = sText.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The dialog's icon (resource 142): the adapter's initials on a blue tile.
QIcon DialogIcon()
{
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined content, so it is cleared first; the corners outside the rounded
    // tile stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x0b, 0x3d, 0x6e));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    painter.setPen(Qt::white);
    QFont font = CQtDialogView::DialogFont();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("ZV"));
    return QIcon(pixmap);
}

// The banner (bitmap 144) that runs along the dialog's bottom.
QLabel* MakeBanner(QWidget* pParent)
{
    auto* pBanner = new QLabel(QStringLiteral("KVX ZV"), pParent);
    pBanner->setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0b3d6e, "
                       "stop:1 #2f8ad8); color: white; padding-left: 12px;"));
    QFont font = CQtDialogView::DialogFont();
    font.setBold(true);
    font.setPixelSize(16);
    pBanner->setFont(font);
    pBanner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return pBanner;
}

}  // namespace

// The size is set in pixels, so it does not vary with the screen's DPI. The base units, and with
// them the whole layout, derive from this font.
QFont CQtDialogView::DialogFont()
{
    // A sans-serif face of about the size of the usual 8-point dialog font.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

CQtDialogView::CQtDialogView(CDialogLogic& logic, QWidget* pParent) : QDialog(pParent), m_logic(logic)
{
    const QFont font = DialogFont();
    // Set before Build so that the child widgets inherit it and their size hints match the base
    // units.
    setFont(font);
    // Base units as the window system derives them from the dialog font.
    const QFontMetrics metrics(font);
    const int iAlphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average character width, rounded: an alphabet 310 pixels wide gives 310 / 26 = 11, plus 1 is
    // 12, halved is 6.
    m_iBaseX = (iAlphabet / 26 + 1) / 2;
    m_iBaseY = metrics.height();
    setWindowIcon(DialogIcon());
    // An id without a template leaves an empty window; the logic still starts, and its calls on
    // controls have no effect.
    if (const SDialogTemplate* pDialog = FindDialogTemplate(logic.TemplateId())) {
        Build(*pDialog);
    }
    // The order matters: vOnInitDialog fills controls through the view, so the controls must exist
    // and the view be attached before it runs.
    m_logic.Attach(this);
    m_logic.vOnInitDialog();
}

CQtDialogView::~CQtDialogView()
{
    // The override cursor belongs to the whole application and would outlive this window if left
    // set.
    SetWaitCursor(false);
    // The logic object can outlive the view, so its pointer to this window is cleared.
    m_logic.Attach(nullptr);
}

QRect CQtDialogView::ToPixels(int iX, int iY, int iCx, int iCy) const
{
    // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
    // base height. With bases 6 and 13, x = 40 becomes 60 and y = 16 becomes 26; fractions are cut
    // off, so x = 7 becomes 10.
    return QRect(iX * m_iBaseX / 4, iY * m_iBaseY / 8, iCx * m_iBaseX / 4, iCy * m_iBaseY / 8);
}

void CQtDialogView::Build(const SDialogTemplate& dialog)
{
    setWindowTitle(dialog.pszCaption != nullptr ? QString::fromUtf8(dialog.pszCaption) : QString());
    // A template without a caption gets a window without a frame, not just an empty title.
    if (dialog.pszCaption == nullptr) {
        setWindowFlag(Qt::FramelessWindowHint);
    }
    setFixedSize(ToPixels(0, 0, dialog.iCx, dialog.iCy).size());
    std::vector<QWidget*> groups;
    for (const SControlSpec& control : dialog.controls) {
        QWidget* pWidget = MakeControl(control);
        QRect rect = ToPixels(control.iX, control.iY, control.iCx, control.iCy);
        if (control.eKind == EControlKind::DropList) {
            // The template's height is the open list's; the closed box is one line.
            rect.setHeight(std::min(rect.height(), pWidget->sizeHint().height()));
        }
        pWidget->setGeometry(rect);
        pWidget->setVisible(control.bVisible);
        if (control.eKind == EControlKind::GroupBox) {
            groups.push_back(pWidget);
        }
        // Controls with kIdStatic share that id and cannot be addressed later. For other ids
        // emplace keeps the first widget if one repeats.
        if (control.iId != kIdStatic) {
            m_controls.emplace(control.iId, pWidget);
        }
    }
    // Group boxes go beneath their siblings once all controls exist, so a box created after the
    // controls it surrounds neither covers them nor takes their clicks.
    for (QWidget* pGroup : groups) {
        pGroup->lower();
    }
}

// Creates the widget for one template control as a child of the dialog, which owns and deletes it.
// Only button kinds report to the logic; edits and lists send nothing, and the logic reads them
// when it needs their content.
QWidget* CQtDialogView::MakeControl(const SControlSpec& control)
{
    const QString sText = QString::fromUtf8(control.pszText);
    const int iId = control.iId;
    auto connectClick = [this, iId](QAbstractButton* pButton) {
        // The clicked signal comes from the user's action and not from setChecked, so SetCheck
        // calls made by the logic do not come back as commands. A checkable button has already
        // changed its state when the command arrives.
        connect(pButton, &QAbstractButton::clicked, this, [this, iId]() { m_logic.vOnCommand(iId); });
        return pButton;
    };
    switch (control.eKind) {
    case EControlKind::Label: {
        auto* pLabel = new QLabel(sText, this);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return pLabel;
    }
    case EControlKind::Text: {
        auto* pLabel = new QLabel(sText, this);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pLabel->setWordWrap(true);
        return pLabel;
    }
    case EControlKind::Edit:
    case EControlKind::ReadOnlyEdit: {
        auto* pEdit = new QLineEdit(sText, this);
        pEdit->setReadOnly(control.eKind == EControlKind::ReadOnlyEdit);
        return pEdit;
    }
    case EControlKind::Button:
    case EControlKind::DefButton: {
        auto* pButton = new QPushButton(sText, this);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press whichever has the focus. Here only the template's DefButton reacts to Enter that
        // way.
        pButton->setAutoDefault(false);
        pButton->setDefault(control.eKind == EControlKind::DefButton);
        return connectClick(pButton);
    }
    case EControlKind::CheckBox:
        return connectClick(new QCheckBox(sText, this));
    case EControlKind::PushCheck: {
        auto* pButton = new QPushButton(sText, this);
        pButton->setCheckable(true);
        pButton->setAutoDefault(false);
        return connectClick(pButton);
    }
    case EControlKind::Radio: {
        auto* pRadio = new QRadioButton(sText, this);
        // The dialog's logic decides which of the group is checked.
        pRadio->setAutoExclusive(false);
        return connectClick(pRadio);
    }
    case EControlKind::GroupBox:
        return new QGroupBox(sText, this);
    case EControlKind::DropList:
        return new QComboBox(this);
    case EControlKind::ListBox:
        return new QListWidget(this);
    case EControlKind::Banner:
        return MakeBanner(this);
    }
    // A kind outside the switch still yields a plain widget, so Build never handles a null
    // pointer.
    return new QWidget(this);
}

QWidget* CQtDialogView::Control(int iId) const
{
    const auto it = m_controls.find(iId);
    return it == m_controls.end() ? nullptr : it->second;
}

void CQtDialogView::SetTitle(const std::string& sTitle)
{
    setWindowTitle(ToQt(sTitle));
}

// Picks the setter by the widget's real type. qobject_cast returns null for a null pointer, so an
// unknown id falls through all branches without effect.
void CQtDialogView::SetText(int iId, const std::string& sText)
{
    QWidget* pWidget = Control(iId);
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
        pLabel->setText(ToQt(sText));
    } else if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
        pEdit->setText(ToQt(sText));
        // Moves the view back to the start, so that text longer than the field shows its
        // beginning.
        pEdit->setCursorPosition(0);
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        pButton->setText(ToQt(sText));
    } else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
        pGroup->setTitle(ToQt(sText));
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pWidget)) {
        // A drop-down list shows no text of its own but what it shows while
        // nothing is selected.
        pCombo->setPlaceholderText(ToQt(sText));
    }
}

std::string CQtDialogView::GetText(int iId) const
{
    QWidget* pWidget = Control(iId);
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
        return FromQt(pLabel->text());
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
        return FromQt(pEdit->text());
    }
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        return FromQt(pButton->text());
    }
    if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
        return FromQt(pGroup->title());
    }
    if (auto* pCombo = qobject_cast<QComboBox*>(pWidget)) {
        // Returns the selected item's text, not the placeholder that SetText sets on a drop-down
        // list.
        return FromQt(pCombo->currentText());
    }
    return std::string();
}

void CQtDialogView::Show(int iId, bool bShow)
{
    if (QWidget* pWidget = Control(iId)) {
        pWidget->setVisible(bShow);
    }
}

void CQtDialogView::Enable(int iId, bool bEnable)
{
    if (QWidget* pWidget = Control(iId)) {
        pWidget->setEnabled(bEnable);
    }
}

void CQtDialogView::SetCheck(int iId, bool bChecked)
{
    if (auto* pButton = qobject_cast<QAbstractButton*>(Control(iId))) {
        pButton->setChecked(bChecked);
    }
}

bool CQtDialogView::GetCheck(int iId) const
{
    // An unknown id and a control that is not a button both read as unchecked.
    const auto* pButton = qobject_cast<QAbstractButton*>(Control(iId));
    return pButton != nullptr && pButton->isChecked();
}

void CQtDialogView::SetFont(int iId, const std::string& sFace, int iHeight)
{
    if (QWidget* pWidget = Control(iId)) {
        QFont font(ToQt(sFace));
        // The sign of the height is dropped: -13 and 13 both give a font 13 pixels high.
        font.setPixelSize(iHeight < 0 ? -iHeight : iHeight);
        pWidget->setFont(font);
    }
}

// The list calls serve drop-down lists and list boxes alike; other controls are ignored.
void CQtDialogView::ResetList(int iId)
{
    if (auto* pCombo = qobject_cast<QComboBox*>(Control(iId))) {
        pCombo->clear();
    } else if (auto* pList = qobject_cast<QListWidget*>(Control(iId))) {
        pList->clear();
    }
}

void CQtDialogView::AddListItem(int iId, const std::string& sItem)
{
    if (auto* pCombo = qobject_cast<QComboBox*>(Control(iId))) {
        pCombo->addItem(ToQt(sItem));
    } else if (auto* pList = qobject_cast<QListWidget*>(Control(iId))) {
        pList->addItem(ToQt(sItem));
    }
}

void CQtDialogView::SelectListItem(int iId, int iIndex)
{
    if (auto* pCombo = qobject_cast<QComboBox*>(Control(iId))) {
        // Both kinds count rows from 0, and -1 clears the selection.
        pCombo->setCurrentIndex(iIndex);
    } else if (auto* pList = qobject_cast<QListWidget*>(Control(iId))) {
        pList->setCurrentRow(iIndex);
    }
}

int CQtDialogView::GetListSelection(int iId) const
{
    if (const auto* pCombo = qobject_cast<QComboBox*>(Control(iId))) {
        return pCombo->currentIndex();
    }
    if (const auto* pList = qobject_cast<QListWidget*>(Control(iId))) {
        return pList->currentRow();
    }
    // The same -1 that Qt reports for a list with nothing selected, so callers need only one
    // check.
    return -1;
}

// Replaces the About item, or removes it when the text is empty. The old action is deleted first,
// so repeated calls, as on a change of language, leave at most one.
void CQtDialogView::SetAboutMenuText(const std::string& sText)
{
    // The window menu's About item lives in the dialog's context menu.
    if (m_pAboutAction != nullptr) {
        removeAction(m_pAboutAction);
        // Reset to null after the delete, because AboutAction hands this pointer out and the next
        // call tests it.
        delete m_pAboutAction;
        m_pAboutAction = nullptr;
    }
    if (sText.empty()) {
        return;
    }
    m_pAboutAction = new QAction(ToQt(sText), this);
    connect(m_pAboutAction, &QAction::triggered, this, [this]() { m_logic.vOnSysCommand(kSysCommandAbout); });
    addAction(m_pAboutAction);
    // With this policy Qt builds the context menu from the widget's actions, so adding the action
    // is enough to show it.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CQtDialogView::SetWaitCursor(bool bWait)
{
    // Qt keeps override cursors on a stack. Ignoring a repeated state means this view has at most
    // one entry there, and each set is matched by one restore.
    if (bWait == m_bWaitCursor) {
        return;
    }
    m_bWaitCursor = bWait;
    if (bWait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CQtDialogView::MessageBox(const std::string& sText, const std::string& sCaption, EMessageIcon eIcon, bool bOwned)
{
    // Without an owner the box has no parent window and is not tied to this dialog.
    QMessageBox box(bOwned ? this : nullptr);
    box.setWindowTitle(ToQt(sCaption));
    box.setText(ToQt(sText));
    box.setStandardButtons(QMessageBox::Ok);
    box.setIcon(eIcon == EMessageIcon::Error         ? QMessageBox::Critical
                : eIcon == EMessageIcon::Information ? QMessageBox::Information
                                                     : QMessageBox::NoIcon);
    box.setFont(DialogFont());
    // A wait cursor shown meanwhile does not stand over the box.
    const bool bWait = m_bWaitCursor;
    SetWaitCursor(false);
    box.exec();
    SetWaitCursor(bWait);
}

int CQtDialogView::RunModal(CDialogLogic& child)
{
    // Constructing the child view already runs the child's start-up, and its destructor detaches
    // the logic on return. The logic object itself stays, so the caller can still read its
    // results.
    CQtDialogView childView(child, this);
    return childView.exec();
}

void CQtDialogView::EndDialog(int iResult)
{
    // Closes through QDialog::done, since accept and reject are overridden below to report to the
    // logic and would lead back there instead of closing.
    QDialog::done(iResult);
}

void CQtDialogView::reject()
{
    // The base class is not called, so the window stays open unless the logic ends the dialog.
    m_logic.OnClose();
}

void CQtDialogView::accept()
{
    // Sends the same command as a click on a button with kIdOk, so both ways of confirming share
    // one path.
    m_logic.vOnCommand(kIdOk);
}
