/*
 * Builds the eighteen phrase-length check boxes, the "More:" label and the text box inside the
 * given frame, and writes every box state and every text change into the settings store as it
 * happens. value() turns a box's check state into 0, 1 or 2. setValue() makes a box three-state
 * before it sets a 2, and boxes() hands each state with its caption to the engine. Errors thrown
 * by the store are caught and dropped, so a failed write never undoes or blocks a change.
 */
#include "app/length_boxes.h"

#include <exception>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/settings_store.h"

namespace tallyweave::app {

LengthBoxes::LengthBoxes(QGroupBox* frame, SettingsStore& settings) : QObject(frame), m_settings(settings)
{
    for (int i = 0; i < kLengthBoxes; ++i) {
        // Captions run from "2" for index 0 to "19" for index 17, and boxes() passes these
        // captions on as each length's text.
        auto* box = new QCheckBox(QString::number(i + 2), frame);
        box->setObjectName(QStringLiteral("Check1_%1").arg(i));
        m_boxes[static_cast<std::size_t>(i)] = box;
        connect(box, &QCheckBox::stateChanged, this, [this, i](int) {
            // A change, by the user or by the program, is stored at once.
            try {
                // The key holds the box index, not its caption: the box captioned "2" is stored as
                // Phrases0. Since stateChanged also fires for setValue(), restored states are
                // written straight back.
                m_settings.write(QStringLiteral("Phrases%1").arg(i), QString::number(value(i)));
            } catch (const std::exception&) {
            }
        });
        connect(box, &QCheckBox::clicked, box, [box] {
            // A restored dimmed box becomes a plain two-state box once the user clicks it.
            if (box->isTristate() && box->checkState() != Qt::PartiallyChecked)
                box->setTristate(false);
        });
    }
    m_label = new QLabel(QStringLiteral("More:"), frame);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_text = new QLineEdit(QStringLiteral("2, 5, 6"), frame);
    m_text->setObjectName(QStringLiteral("Text1"));
    connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        try {
            m_settings.write(QStringLiteral("Text1"), text);
        } catch (const std::exception&) {
        }
    });
}

int LengthBoxes::value(int index) const
{
    switch (box(index)->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

void LengthBoxes::setValue(int index, int value)
{
    QCheckBox* target = box(index);
    // Only a 2 makes the box three-state; a 0 or 1 leaves a three-state box as it is, until the
    // click handler above makes it two-state.
    if (value == 2)
        target->setTristate(true);
    target->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

std::vector<engine::LengthBox> LengthBoxes::boxes() const
{
    std::vector<engine::LengthBox> all;
    for (int i = 0; i < kLengthBoxes; ++i)
        all.push_back({value(i), box(i)->text().toStdString()});
    return all;
}

}  // namespace tallyweave::app
