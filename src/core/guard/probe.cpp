// Compiled only by the test that proves the core's include guard: it must not compile.
#include <QWidget>

QWidget* probe()
{
    return nullptr;
}
