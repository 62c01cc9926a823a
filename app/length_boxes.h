// The phrase-length controls inside the window's frame: eighteen boxes for the lengths 2 to 19,
// the "More:" label and the text box for further lengths. Every change, by the user or by the
// program, is stored in the settings at once. Window thread only.
#pragma once

#include <array>
#include <vector>

#include <QObject>

#include "engine/lengths.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace tallyweave::app {

class SettingsStore;

inline constexpr int kLengthBoxes = 18;

class LengthBoxes final : public QObject {
    Q_OBJECT
public:
    // Makes the boxes, the label and the text box inside the frame, in that order. The frame
    // and the store must outlive this object.
    LengthBoxes(QGroupBox* frame, SettingsStore& settings);

    QCheckBox* box(int index) const { return m_boxes[static_cast<std::size_t>(index)]; }
    QLabel* label() const { return m_label; }
    QLineEdit* typedField() const { return m_text; }

    // A box's state: 0 clear, 1 ticked, 2 dimmed.
    int value(int index) const;
    // Sets a box's state; 2 makes it a three-state box.
    void setValue(int index, int value);
    // Every box's state and caption, in box order, as the length list takes them.
    std::vector<engine::LengthBox> boxes() const;

private:
    SettingsStore& m_settings;
    std::array<QCheckBox*, kLengthBoxes> m_boxes{};
    QLabel* m_label = nullptr;
    QLineEdit* m_text = nullptr;
};

}  // namespace tallyweave::app
