/*
 * Builds the filter bar's row of widgets and turns their state into a RowFilter. Edits to the text
 * or the minimum restart a single-shot timer, while the two check boxes and the word-count choice
 * call check() at once. Every path ends in check(), which compiles the filter with RowMatcher,
 * shows any problem in the text field, and emits filterChanged only for a valid filter.
 * setWordCounts refills the word-count list with its signals blocked and calls check() itself when
 * the chosen count has gone.
 */
#include "app/filter_bar.h"

#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace tallyweave::app {

namespace {

// Long enough to let a word be typed, short enough to feel immediate.
constexpr int kTypingPauseMs = 250;

const QString kTextTip = QObject::tr("Shows the rows whose phrase contains this text");

}  // namespace

FilterBar::FilterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FilterBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);

    auto* label = new QLabel(tr("Filter:"), this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("FilterText"));
    m_text->setPlaceholderText(tr("Contains"));
    m_text->setToolTip(kTextTip);
    m_text->setClearButtonEnabled(true);
    label->setBuddy(m_text);
    m_wholeWords = new QCheckBox(tr("Whole words"), this);
    m_wholeWords->setObjectName(QStringLiteral("FilterWholeWords"));
    m_regex = new QCheckBox(tr("Regex"), this);
    m_regex->setObjectName(QStringLiteral("FilterRegex"));
    m_regex->setToolTip(tr("The text is a regular expression"));
    auto* minimumLabel = new QLabel(tr("Min:"), this);
    m_minimum = new QSpinBox(this);
    m_minimum->setObjectName(QStringLiteral("FilterMinimum"));
    m_minimum->setRange(0, std::numeric_limits<int>::max());
    // The lowest value, 0, is shown as this text instead of a number.
    m_minimum->setSpecialValueText(tr("any"));
    m_minimum->setToolTip(tr("Minimum frequency"));
    // Wide enough for a count of millions; the text field takes the rest of the bar.
    m_minimum->setFixedWidth(m_minimum->fontMetrics().horizontalAdvance(QStringLiteral("9999999")) + 28);
    m_text->setMinimumWidth(60);
    minimumLabel->setBuddy(m_minimum);
    auto* wordsLabel = new QLabel(tr("Words:"), this);
    m_words = new QComboBox(this);
    m_words->setObjectName(QStringLiteral("FilterWords"));
    m_words->setToolTip(tr("Word count"));
    wordsLabel->setBuddy(m_words);
    setWordCounts({});

    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_wholeWords);
    layout->addWidget(m_regex);
    layout->addWidget(minimumLabel);
    layout->addWidget(m_minimum);
    layout->addWidget(wordsLabel);
    layout->addWidget(m_words);

    // Each restart pushes the timeout back, so check runs once, 250 ms after the last keystroke or
    // spin-box change.
    m_typing.setSingleShot(true);
    m_typing.setInterval(kTypingPauseMs);
    connect(&m_typing, &QTimer::timeout, this, &FilterBar::check);
    connect(m_text, &QLineEdit::textChanged, this, [this] { m_typing.start(); });
    connect(m_wholeWords, &QCheckBox::toggled, this, &FilterBar::check);
    connect(m_regex, &QCheckBox::toggled, this, &FilterBar::check);
    connect(m_minimum, &QSpinBox::valueChanged, this, [this] { m_typing.start(); });
    connect(m_words, &QComboBox::currentIndexChanged, this, &FilterBar::check);
}

RowFilter FilterBar::filter() const
{
    RowFilter filter;
    filter.text = m_text->text();
    filter.wholeWords = m_wholeWords->isChecked();
    filter.regex = m_regex->isChecked();
    // The range keeps the value at 0 or more, so the cast to unsigned keeps it unchanged.
    filter.minCount = static_cast<std::uint64_t>(m_minimum->value());
    // The "All" entry carries 0, so choosing it gives words 0.
    filter.words = m_words->currentData().toUInt();
    return filter;
}

void FilterBar::setWordCounts(const std::vector<std::uint32_t>& counts)
{
    // Blocks currentIndexChanged during the clear and refill, so check is not called for each
    // index the box passes through.
    const QSignalBlocker block(m_words);
    // Read before clear. This is 0 for "All", and also on the constructor's first call, when the
    // empty box has no data and toUInt of an invalid QVariant gives 0.
    const std::uint32_t chosen = m_words->currentData().toUInt();
    m_words->clear();
    m_words->addItem(tr("All"), 0u);
    for (std::uint32_t count : counts)
        m_words->addItem(QString::number(count), count);
    // Example: chosen 3, counts {1, 2}. findData gives -1, "All" is selected, and because 3 is not
    // 0, check runs by hand, since the blocked signal would not have called it.
    const int at = m_words->findData(chosen);
    m_words->setCurrentIndex(at >= 0 ? at : 0);
    if (at < 0 && chosen != 0)
        check();
}

void FilterBar::check()
{
    // Stops a pending timeout, so an immediate check does not run again when the timer would have
    // fired.
    m_typing.stop();
    const RowFilter wanted = filter();
    QString problem;
    // Called only to learn the problem text; the compiled result is dropped here.
    RowMatcher::compile(wanted, &problem);
    // The style sheet and tool tip are touched only when the problem text changes, not on every
    // check.
    if (problem != m_problem) {
        m_problem = problem;
        // Shown in the field itself: a red frame and the reason as its tool tip.
        m_text->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #c00000; }"));
        m_text->setToolTip(problem.isEmpty() ? kTextTip : tr("Not a valid regular expression: %1").arg(problem));
    }
    // An invalid filter emits nothing, so listeners get no filterChanged until the text is valid
    // again.
    if (problem.isEmpty())
        emit filterChanged(wanted);
}

}  // namespace tallyweave::app
