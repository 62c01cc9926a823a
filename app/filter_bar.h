// The filter bar under the results list: a text the phrases must contain (as whole words, or
// as a regular expression), a minimum frequency and a word count. Typing is debounced; a
// regular expression that is not valid is shown in the field and not applied.
#pragma once

#include <cstdint>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "app/row_arrangement.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace tallyweave::app {

class FilterBar final : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget* parent = nullptr);

    RowFilter filter() const;
    // Offers "All" and these word counts; a chosen count that is gone goes back to "All".
    void setWordCounts(const std::vector<std::uint32_t>& counts);
    // Why the text is not a valid regular expression; empty when it is.
    QString problem() const { return m_problem; }

    QLineEdit* textField() const { return m_text; }
    QCheckBox* wholeWordsBox() const { return m_wholeWords; }
    QCheckBox* regexBox() const { return m_regex; }
    QSpinBox* minimumBox() const { return m_minimum; }
    QComboBox* wordCountBox() const { return m_words; }

signals:
    // The filter changed and is valid.
    void filterChanged(const tallyweave::app::RowFilter& filter);

private:
    void check();

    QLineEdit* m_text = nullptr;
    QCheckBox* m_wholeWords = nullptr;
    QCheckBox* m_regex = nullptr;
    QSpinBox* m_minimum = nullptr;
    QComboBox* m_words = nullptr;
    QTimer m_typing;
    QString m_problem;
};

}  // namespace tallyweave::app
