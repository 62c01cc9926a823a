// Test helper: a small window that drags files the way a file manager does. A mouse press
// anywhere in it starts a drag of the files and folders named on the command line, as a list
// of file addresses (text/uri-list), offering copy, move and link; with --text it drags plain
// text instead. When the drag ends it prints the action the target chose ("copy", "move",
// "link" or "none") and stays open.
// Usage: tallyweave_drag_source [--at X,Y] (--text TEXT | PATH...)
#include <cstdio>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWidget>

namespace {

class DragSource final : public QWidget {
public:
    DragSource(QList<QUrl> urls, QString text) : m_urls(std::move(urls)), m_text(std::move(text))
    {
        setWindowTitle(QStringLiteral("Drag source"));
        setFixedSize(240, 160);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* data = new QMimeData;
        if (m_urls.isEmpty())
            data->setText(m_text);
        else
            data->setUrls(m_urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char* name = action == Qt::CopyAction ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("%s\n", name);
        std::fflush(stdout);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(40, 90, 160));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter,
                         m_urls.isEmpty() ? QStringLiteral("text: drag me")
                                          : QStringLiteral("%1 path(s): drag me").arg(m_urls.size()));
    }

private:
    QList<QUrl> m_urls;
    QString m_text;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments().mid(1);
    QPoint at(600, 400);
    if (arguments.size() >= 2 && arguments.first() == QStringLiteral("--at")) {
        const QStringList xy = arguments.at(1).split(u',');
        if (xy.size() == 2)
            at = QPoint(xy[0].toInt(), xy[1].toInt());
        arguments = arguments.mid(2);
    }
    QString text;
    QList<QUrl> urls;
    if (arguments.size() == 2 && arguments.first() == QStringLiteral("--text")) {
        text = arguments.at(1);
    } else {
        for (const QString& path : arguments)
            urls.append(QUrl::fromLocalFile(path));
    }
    if (urls.isEmpty() && text.isEmpty()) {
        std::fprintf(stderr, "usage: tallyweave_drag_source [--at X,Y] (--text TEXT | PATH...)\n");
        return 2;
    }
    DragSource source(urls, text);
    source.move(at);
    source.show();
    return QApplication::exec();
}
