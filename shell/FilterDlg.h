#pragma once

#include <QDialog>

#include "shell/SearchFilter.h"

class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// Edits the search filter: the smallest size, the names to leave out and the
// types to search.
class FilterDlg : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(FilterDlg)

public:
    explicit FilterDlg(const SearchFilter& filter, QWidget* parent = nullptr);

    // The filter as the dialog shows it now.
    SearchFilter filter() const;

private:
    // The size as kept, in bytes, and as the box first showed it: a size the
    // user left as it was stays in bytes, though the box counts in KB.
    qint64 m_iKeptMinSize;
    int m_iShownMinSizeKb;
    QSpinBox* m_spnMinSize;
    QPlainTextEdit* m_teExclude;
    QLineEdit* m_leInclude;
};
