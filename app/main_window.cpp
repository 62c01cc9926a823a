/*
 * Builds and lays out the main window and ties its controls to the controllers that do the work.
 * The constructor creates the controls first. It then creates the results, input-list and run
 * controllers, which share one WindowContext and ask through a lambda whether a run is counting.
 * Only then are the buttons wired and the geometry keeper made. Form_Load, which main() calls
 * after construction, applies an optional skin and cursor, counts starts in the settings, sizes
 * the list columns and restores the length boxes, each step guarded by a StepTrap. Layout is
 * worked out in twips and converted to pixels; resizing gives the extra room to the lists and the
 * controls.
 */
#include "app/main_window.h"

#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QAction>
#include <QToolBar>

#include "app/count_runner.h"
#include "app/error_box.h"
#include "app/filter_bar.h"
#include "app/input_list_controller.h"
#include "app/list_view.h"
#include "app/product_icon.h"
#include "app/results_controller.h"
#include "app/run_controller.h"
#include "app/run_status.h"
#include "app/window_context.h"
#include "app/window_geometry.h"
#include "engine/lengths.h"

namespace tallyweave::app {

namespace {

const QString kProductName = QStringLiteral("Tallyweave");

// Sizes are kept in twips, as the window has always been laid out: 15 twips to a pixel.
constexpr int kClientWidth = 8040;
constexpr int kClientHeight = 8475;
constexpr int kButtonHeight = 405;

int px(int twips)
{
    // Rounds to the nearest pixel: 405 twips give 27, 8040 give 536 and 8475 give 565.
    return static_cast<int>(std::lround(twips / 15.0));
}

QFont windowFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    return font;
}

QFont buttonFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

// The leading number of a text, as stored check-box states are read: "1", " 2x" and "1.5e0"
// give 1, 2 and 2; a text without a leading number gives 0.
double leadingNumber(const QString& text)
{
    const std::string s = text.trimmed().toStdString();
    std::optional<double> best;
    // Every prefix of the trimmed text is tried and the last one that parses is kept, so the
    // longest numeric prefix wins: for "2x", "2" parses and "2x" does not, giving 2.
    for (std::size_t n = 1; n <= s.size(); ++n)
        if (auto value = engine::parseNumber(std::string_view(s).substr(0, n)))
            best = value;
    return best.value_or(0.0);
}

}  // namespace

QString applicationTitleFor(const QString& productName)
{
    QString title = productName;
    if (!title.contains(u' '))
        return title;
    // At least the last word is dropped. More words go while the title is still over 40 characters
    // and has a space left, so a title can end as one long word.
    do {
        title.truncate(title.lastIndexOf(u' '));
    } while (title.size() > 40 && title.contains(u' '));
    return title;
}

MainWindow::MainWindow(Dialogs& dialogs, SettingsStore& settings, Platform& platform,
                       QString programFolder, QWidget* parent)
    : QMainWindow(parent),
      m_dialogs(dialogs),
      m_settings(settings),
      m_platform(platform),
      m_programFolder(std::move(programFolder)),
      m_appTitle(applicationTitleFor(kProductName)),
      m_pointer(*this)
{
    setObjectName(QStringLiteral("Form1"));
    createControls();
    const WindowContext context{*this, m_dialogs, m_settings, m_platform, m_pointer, m_appTitle, m_programFolder};
    // Both lambdas check m_run for null before asking whether it is counting, because m_run is
    // only created after these two controllers.
    m_results = new ResultsController(context, m_listView2, m_filterBar, *m_runStatus,
                                      [this] { return m_run != nullptr && m_run->counting(); }, this);
    m_inputs = new InputListController(context, m_listView1, *m_lengths,
                                       [this] { return m_run != nullptr && m_run->counting(); }, this);
    // The run controller needs both other controllers, the length boxes, the status and the Start
    // button, m_buttons[7], so it comes last; connectButtons() needs all three and follows it.
    m_run = new RunController(context, *m_inputs, *m_results, *m_lengths, *m_runStatus, m_buttons[7], this);
    connectButtons();
    // The stored geometry is only applied in Form_Load, after the column widths and the boxes are
    // set.
    m_geometry = new WindowGeometry(this, m_settings);
}

MainWindow::~MainWindow()
{
    // A run still working is told to end before the controls go.
    m_run->countRunner().cancel();
}

void MainWindow::createControls()
{
    // Every child made below inherits this bold 9-point Arial unless it sets its own font, as the
    // buttons do.
    setFont(windowFont());
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setMouseTracking(true);
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    // Each button is stored at its number in m_buttons, so the number and not the order of
    // creation picks its slot. The order of creation still sets the default focus order.
    auto makeButton = [&](int number, const QString& caption, QWidget* parent) {
        auto* button = new QPushButton(caption, parent);
        button->setObjectName(QStringLiteral("PushButton%1").arg(number));
        button->setFont(buttonFont());
        button->setMouseTracking(true);
        button->installEventFilter(this);
        m_buttons[static_cast<std::size_t>(number)] = button;
        return button;
    };
    makeButton(5, QStringLiteral("Help"), m_client);
    makeButton(1, QStringLiteral("Add File(s)"), m_client);
    makeButton(4, QStringLiteral("Add All Word File(s) In Folder"), m_client);
    makeButton(3, QStringLiteral("Clear List"), m_client);
    makeButton(11, QStringLiteral("Load Sample/Example Files"), m_client);
    makeButton(7, kStartCaption, m_client);
    makeButton(6, QStringLiteral("Save Results As Text File"), m_client);
    makeButton(2, QStringLiteral("Save Results As Excel File"), m_client);
    makeButton(8, QStringLiteral("Copy Results To Clipboard"), m_client);
    // It has the same caption as button 3, but connectButtons() wires it to the results
    // controller, while button 3 goes to the input-list controller.
    makeButton(9, QStringLiteral("Clear List"), m_client);

    // The lists' rows are set by their controllers.
    auto makeList = [&](const QString& name, const QString& tip) {
        auto* view = new ListView(m_client);
        view->setObjectName(name);
        view->setToolTip(tip);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setShowGrid(false);
        view->setWordWrap(false);
        view->setTextElideMode(Qt::ElideNone);
        view->verticalHeader()->hide();
        // Fixed row heights keep scrolling through millions of rows smooth.
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Row height is the inherited font's line height plus 4 pixels.
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
        view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        view->horizontalHeader()->setStretchLastSection(false);
        view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setMouseTracking(true);
        view->viewport()->setMouseTracking(true);
        // The filter watches both the view and its viewport, because mouse moves over the rows
        // arrive at the viewport.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        return view;
    };
    m_listView1 = makeList(QStringLiteral("ListView1"),
                           QStringLiteral("Drag and drop files here. Double-click item to remove it. "
                                          "Move | line to right and out of window to reveal full names."));
    m_listView2 = makeList(QStringLiteral("ListView2"),
                           QStringLiteral("Double-click item to remove it. Move | line to right and "
                                          "out of window to reveal full names."));

    m_frame1 = new QGroupBox(QStringLiteral("Number Of Words In Phrase"), m_client);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setMouseTracking(true);
    m_frame1->installEventFilter(this);
    // LengthBoxes creates its widgets inside the frame; the window then adds its pointer tracking
    // and filter to each box.
    m_lengths = new LengthBoxes(m_frame1, m_settings);
    for (int i = 0; i < kLengthBoxes; ++i) {
        m_lengths->box(i)->setMouseTracking(true);
        m_lengths->box(i)->installEventFilter(this);
    }
    makeButton(10, QStringLiteral("Help"), m_frame1);

    m_runStatus = std::make_unique<RunStatus>(statusBar());
    statusBar()->setSizeGripEnabled(true);

    // Without a skin the frame and the boxes are white.
    for (QWidget* w : std::initializer_list<QWidget*>{m_frame1}) {
        // When a skin file exists, applySkin() replaces this white with the palette's button
        // colour.
        w->setAutoFillBackground(true);
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Qt::white);
        w->setPalette(palette);
    }

    m_client->setMinimumSize(px(kClientWidth), px(kClientHeight));
    // The window is the client size plus the status bar, so the client starts at exactly 536 by
    // 565 pixels.
    resize(px(kClientWidth), px(kClientHeight) + statusBar()->sizeHint().height());
    placeControls();

    // The filter bar goes under everything the window always had, so at its first size every
    // control keeps its place.
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("FilterToolBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->toggleViewAction()->setVisible(false);
    m_filterBar = new FilterBar(bar);
    bar->addWidget(m_filterBar);
    // How the text is cut into phrases: beside the filter, so that no control moves for it.
    m_optionsAction = bar->addAction(QStringLiteral("Options\u2026"));
    m_optionsAction->setObjectName(QStringLiteral("OptionsAction"));
    m_optionsAction->setToolTip(QStringLiteral("How the text is read: phrases that stop at punctuation or around "
                                               "stop words, HTML read as text"));
    addToolBar(Qt::BottomToolBarArea, bar);
    // The window grows by the bar's height, so the client keeps its laid-out size with the bar
    // below it.
    resize(width(), height() + bar->sizeHint().height());
}

void MainWindow::connectButtons()
{
    connect(m_buttons[1], &QPushButton::clicked, m_inputs, &InputListController::PushButton1_Click);
    connect(m_buttons[2], &QPushButton::clicked, m_results, &ResultsController::PushButton2_Click);
    connect(m_buttons[3], &QPushButton::clicked, m_inputs, &InputListController::PushButton3_Click);
    connect(m_buttons[4], &QPushButton::clicked, m_inputs, &InputListController::PushButton4_Click);
    connect(m_buttons[5], &QPushButton::clicked, this, &MainWindow::PushButton5_Click);
    connect(m_buttons[6], &QPushButton::clicked, m_results, &ResultsController::PushButton6_Click);
    connect(m_buttons[7], &QPushButton::clicked, m_run, &RunController::startOrStopCounting);
    connect(m_buttons[8], &QPushButton::clicked, m_results, &ResultsController::PushButton8_Click);
    connect(m_buttons[9], &QPushButton::clicked, m_results, &ResultsController::PushButton9_Click);
    connect(m_buttons[10], &QPushButton::clicked, this, &MainWindow::PushButton10_Click);
    connect(m_buttons[11], &QPushButton::clicked, m_inputs, &InputListController::PushButton11_Click);
    connect(m_optionsAction, &QAction::triggered, m_run, &RunController::Options_Click);
}

void MainWindow::placeControls()
{
    // At the default size every control stands at its place; extra height goes to the two
    // lists, extra width to the controls.
    const int extraW = std::max(0, m_client->width() - px(kClientWidth));
    const int extraH = std::max(0, m_client->height() - px(kClientHeight));
    const int extra1 = extraH / 2;
    const int extra2 = extraH - extra1;
    const int half = extraW / 2;
    // left, top, width and height are twips; dx and dy move the control and dw and dh enlarge it,
    // in pixels.
    auto place = [&](QWidget* w, int left, int top, int width, int height, int dx, int dy, int dw, int dh) {
        w->setGeometry(px(left) + dx, px(top) + dy, px(width) + dw, px(height) + dh);
    };
    place(m_buttons[5], 120, 120, 7800, kButtonHeight, 0, 0, extraW, 0);
    place(m_listView1, 120, 615, 7800, 1575, 0, 0, extraW, extra1);
    place(m_buttons[1], 120, 2280, 3840, kButtonHeight, 0, extra1, half, 0);
    place(m_buttons[4], 4080, 2280, 3840, kButtonHeight, half, extra1, extraW - half, 0);
    place(m_buttons[3], 120, 2790, 3840, kButtonHeight, 0, extra1, half, 0);
    place(m_buttons[11], 4080, 2790, 3840, kButtonHeight, half, extra1, extraW - half, 0);
    place(m_frame1, 120, 3250, 7800, 1530, 0, extra1, extraW, 0);
    place(m_buttons[7], 120, 4905, 7800, kButtonHeight, 0, extra1, extraW, 0);
    place(m_listView2, 120, 5415, 7800, 1935, 0, extra1, extraW, extra2);
    place(m_buttons[6], 120, 7440, 3840, kButtonHeight, 0, extraH, half, 0);
    place(m_buttons[2], 4080, 7440, 3840, kButtonHeight, half, extraH, extraW - half, 0);
    place(m_buttons[8], 120, 7950, 3840, kButtonHeight, 0, extraH, half, 0);
    place(m_buttons[9], 4080, 7950, 3840, kButtonHeight, half, extraH, extraW - half, 0);

    // The width the lists gain goes to their first column (the path, the phrase); a width the
    // user gave a column is kept, changed only by what the window gains or loses.
    const int gained = extraW - m_columnsExtraWidth;
    if (gained != 0) {
        for (QTableView* list : {m_listView1, m_listView2})
            list->setColumnWidth(0, std::max(list->columnWidth(0) + gained, 16));
        m_columnsExtraWidth = extraW;
    }

    // Inside the frame: two rows of nine boxes, then "More:", the text box and "Help".
    const int frameW = m_frame1->width();
    // Nine columns fit across the frame after 8 pixels of margin on each side. Boxes 0 to 8 fill
    // the row at y 20 and boxes 9 to 17 the row at y 44. A 520-pixel frame gives columns of 56
    // pixels.
    const int column = (frameW - 16) / 9;
    for (int i = 0; i < kLengthBoxes; ++i)
        m_lengths->box(i)->setGeometry(8 + (i % 9) * column, 20 + (i / 9) * 24, column - 4, 22);
    m_lengths->label()->setGeometry(8, 72, 44, 22);
    // The text box fills what the label and the Help button leave, with an 8-pixel gap on either
    // side.
    m_lengths->typedField()->setGeometry(56, 71, frameW - 56 - 104, 24);
    m_buttons[10]->setGeometry(frameW - 96, 70, 88, 26);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Every resize runs the whole layout again, including the widening of the first columns.
    placeControls();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing ends the program at once, also in the middle of a counting run: the run is
    // cancelled and leaves nothing behind. Every setting was stored when it changed.
    m_run->countRunner().cancel();
    event->accept();
    // quit() ends the event loop, so exec() in main() returns and the wait for the run follows.
    QApplication::quit();
}

void MainWindow::applySkin()
{
    // Without the skin file the window keeps its default palette and the frame stays white.
    const QString skin = m_programFolder + QStringLiteral("/x/o.cjs");
    if (!QFile::exists(skin))
        return;
    // The button colour is taken before the stylesheet is set, and it becomes the background of
    // both the window and the frame.
    const QColor face = palette().color(QPalette::Button);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, face);
    setPalette(windowPalette);
    QPalette framePalette = m_frame1->palette();
    framePalette.setColor(QPalette::Window, face);
    m_frame1->setPalette(framePalette);
    QFile file(skin);
    // If the file exists but cannot be opened, a StepFailure goes to Form_Load's trap, and the
    // palette change above has already been made.
    if (!file.open(QIODevice::ReadOnly))
        throw StepFailure(QStringLiteral("%1: %2").arg(skin, file.errorString()));
    setStyleSheet(QString::fromUtf8(file.readAll()));
}

void MainWindow::Form_Load()
{
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("Form_Load")));
    trap.step(100, [&] { applySkin(); });
    const QString hand = m_programFolder + QStringLiteral("/HAND-M.CUR");
    // A missing cursor file skips the next step; a file that exists but does not load as an image
    // throws, and m_pointer is left as it was.
    if (trap.test(104, [&] { return QFile::exists(hand); })) {
        trap.step(106, [&] {
            const QPixmap picture(hand);
            if (picture.isNull())
                throw StepFailure(QStringLiteral("Invalid picture: %1").arg(hand));
            m_pointer.setCustomCursor(QCursor(picture));
        });
    }

    int loads = 0;
    bool loadsKnown = false;
    trap.step(108, [&] { m_inputs->BuildSampleListIfMissing(); });
    trap.step(114, [&] {
        const QString stored = m_settings.read(QStringLiteral("Loads"), QStringLiteral("0"));
        // A stored count that is not a number, or is too large to add one to as an int, throws a
        // type mismatch and leaves loadsKnown false, so the first-start test below throws too.
        const std::optional<double> number = engine::parseNumber(stored.trimmed().toStdString());
        if (!number || std::fabs(*number) > 2147483646.0)
            throw StepFailure(QStringLiteral("Type mismatch"));
        // Example: a stored "3" gives loads = 4, written back at once; "2.6" is rounded to 3 first
        // and also gives 4.
        loads = static_cast<int>(std::nearbyint(*number)) + 1;
        m_settings.write(QStringLiteral("Loads"), QString::number(loads));
        loadsKnown = true;
    });
    trap.step(126, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(productIcon());
        QApplication::setApplicationDisplayName(QString());
    });
    // At the described size the first columns take the described widths; a larger window
    // gives them its extra width.
    trap.step(128, [&] { m_listView1->setColumnWidth(0, px(7000) + m_columnsExtraWidth); });
    trap.step(134, [&] { m_listView2->setColumnWidth(0, px(3500) + m_columnsExtraWidth); });
    trap.step(138, [&] { m_listView2->setColumnWidth(1, px(1700)); });
    trap.step(142, [&] { m_listView2->setColumnWidth(2, px(1700)); });

    const bool firstStart = trap.test(144, [&] {
        if (!loadsKnown)
            throw StepFailure(QStringLiteral("Type mismatch"));
        return loads == 1;
    });
    if (firstStart) {
        // On a first start only boxes 5 and 6, captioned "7" and "8", are ticked, and each is
        // stored through the box's own handler.
        trap.step(148, [&] { m_lengths->setValue(5, 1); });
        trap.step(150, [&] { m_lengths->setValue(6, 1); });
    } else {
        for (int i = 0; i < kLengthBoxes; ++i) {
            trap.step(154, [&] {
                // Each stored state is read leniently, then rounded, and is accepted only as 0, 1
                // or 2: "1x" restores a ticked box, "2.4" a dimmed one, and "3" fails as an
                // invalid property value. A missing key reads as empty text, which gives 0, a
                // clear box.
                const double value = std::nearbyint(leadingNumber(
                    m_settings.read(QStringLiteral("Phrases%1").arg(i), QString())));
                if (value != 0 && value != 1 && value != 2)
                    throw StepFailure(QStringLiteral("Invalid property value"));
                m_lengths->setValue(i, static_cast<int>(value));
            });
        }
    }
    // A missing key reads as empty, which replaces the box's starting text. Whenever the text
    // changes, LengthBoxes' handler writes it straight back.
    trap.step(158, [&] { m_lengths->typedField()->setText(m_settings.read(QStringLiteral("Text1"), QString())); });
    // If this changes the window's size, resizeEvent() runs placeControls(), which widens or
    // narrows the first columns from the widths just set.
    m_geometry->restore();
    m_results->showRowCount();
}

void MainWindow::message(const QString& text)
{
    m_dialogs.message(text, m_appTitle, MessageButtons::Ok, MessageIcon::None);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!m_listView2)
        return QMainWindow::eventFilter(watched, event);  // still creating the controls
    if (type == QEvent::MouseMove || type == QEvent::Enter) {
        // The pointer rules: the hand over buttons, the default pointer elsewhere, and never
        // replacing the hourglass.
        // A move that a child did not take comes on to its parent: only the widget right under
        // the pointer decides.
        const bool fromChild = type == QEvent::MouseMove && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->childAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (!m_pointer.busy() && !fromChild) {
            // Only push buttons get the custom pointer; the check boxes, lists, frame and client
            // all get the default one.
            const bool overButton = qobject_cast<QPushButton*>(watched) != nullptr;
            setPointer(overButton ? PointerStyle::Custom : PointerStyle::Default);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::PushButton5_Click()
{
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton5_Click")));
    trap.step(100, [&] {
        message(QStringLiteral("For your information: This software considers \"low-budget job\" "
                               "to be a two word phrase."));
    });
}

void MainWindow::PushButton10_Click()
{
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton10_Click")));
    trap.step(100, [&] {
        message(QStringLiteral("You can list additional numbers separated by comma or space such as: "
                               "20, 21, 22, 23"));
    });
}

filelist::InputFileList& MainWindow::inputList()
{
    return m_inputs->list();
}

ResultTableModel& MainWindow::results()
{
    return m_results->model();
}

QString MainWindow::statusText() const
{
    return m_runStatus->text();
}

}  // namespace tallyweave::app
