/*
 * Turns a search filter into editable widgets and back. The constructor copies the filter into the
 * widgets and keeps no other copy of the lists, so filter() parses whatever the fields hold when
 * it is called. OK and Cancel merely close the dialog with a result; the caller reads filter()
 * after acceptance.
 */
#include "shell/FilterDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr qint64 kBytesPerKb = 1024;
// The largest size in KB a spin box holds: 2 GiB less one KB.
constexpr int kMaxKb = 2097151;
}

FilterDlg::FilterDlg(const SearchFilter& filter, QWidget* parent)
    : QDialog(parent)
    , m_iKeptMinSize(filter.iMinSize)
    , m_iShownMinSizeKb(static_cast<int>(qMin<qint64>(filter.iMinSize / kBytesPerKb, kMaxKb)))
    , m_spnMinSize(new QSpinBox(this))
    , m_teExclude(new QPlainTextEdit(this))
    , m_leInclude(new QLineEdit(this))
{
    setObjectName(QStringLiteral("FilterDlg"));
    setWindowTitle(tr("筛选条件"));
    setModal(true);

    m_spnMinSize->setObjectName(QStringLiteral("spnMinSize"));
    // The range must precede the value: a spin box starts with a maximum of 99 and would clamp a
    // larger size, which filter() would then take for an edit.
    m_spnMinSize->setRange(0, kMaxKb);
    m_spnMinSize->setSuffix(QStringLiteral(" KB"));
    m_spnMinSize->setValue(m_iShownMinSizeKb);
    m_teExclude->setObjectName(QStringLiteral("teExclude"));
    m_teExclude->setPlainText(filter.lstExclude.join(QLatin1Char('\n')));
    // Tab moves on to the next field instead of putting a tab character into a pattern.
    m_teExclude->setTabChangesFocus(true);
    m_leInclude->setObjectName(QStringLiteral("leInclude"));
    m_leInclude->setText(filter.lstInclude.join(QLatin1Char(',')));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // No translation is installed, so Qt's own texts would read in English.
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(tr("忽略小于"), m_spnMinSize);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("排除的名称（每行一个，可用 * 和 ?）"), this));
    layout->addWidget(m_teExclude);
    layout->addWidget(new QLabel(tr("只查找这些扩展名（用逗号分隔，留空为全部）"), this));
    layout->addWidget(m_leInclude);
    layout->addWidget(buttons);
}

SearchFilter FilterDlg::filter() const
{
    SearchFilter filter;
    const int shownKb = m_spnMinSize->value();
    // A kept 1500 bytes shows as 1 KB and returns as 1500 while the box reads 1; at 2 it returns
    // as 2048.
    filter.iMinSize = shownKb == m_iShownMinSizeKb ? m_iKeptMinSize : shownKb * kBytesPerKb;
    filter.lstExclude = SearchFilter::patternsOf(m_teExclude->toPlainText());
    filter.lstInclude = SearchFilter::typesOf(m_leInclude->text());
    return filter;
}
