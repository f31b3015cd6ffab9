#pragma once
// Helpers for widget tests: the test program's QApplication (made in qt_test_main.cpp, on the
// offscreen platform set in the test properties) and waiting for the GUI thread without
// sleeping.
#include <QApplication>
#include <QRect>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace twincw::test {

inline QApplication& qtApp() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Processes GUI events until `done` holds; false if it does not within `limitMs` (a bound for
// a failing test, not a timing the test relies on).
inline bool processUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return QTest::qWaitFor(done, limitMs);
}

// Runs everything already queued for the GUI thread.
inline void drainEvents() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct NamedRect {
    std::string name;
    QRect rect;
};

// Pairs of the given rectangles that overlap, as "a/b" (in the order given).
inline std::vector<std::string> overlappingPairs(const std::vector<NamedRect>& rects) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (rects[i].rect.intersects(rects[j].rect)) pairs.push_back(rects[i].name + "/" + rects[j].name);
    return pairs;
}

// Names of the rectangles that do not lie wholly inside a parent of `parentSize`.
inline std::vector<std::string> outside(const std::vector<NamedRect>& rects, QSize parentSize) {
    std::vector<std::string> names;
    const QRect parent(QPoint(0, 0), parentSize);
    for (const auto& r : rects)
        if (!parent.contains(r.rect)) names.push_back(r.name);
    return names;
}

}  // namespace twincw::test
