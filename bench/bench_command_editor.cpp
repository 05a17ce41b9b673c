#include "app/app_root.h"
#include "bench_platform.h"
#include "core/platform.h"
#include "model/command_editor_text.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

// A command file of `count` 30-byte commands with comments.
CmdLines manyLines(int count) {
    CmdLines lines;
    lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        lines.push_back(CommandLine{i + 1, "SET 0x" + QByteArray::number(i, 16) + " 1 # slot " +
                                               QByteArray::number(i)});
    return lines;
}

// One typed key in the middle of a large file, up to the store holding the
// new line list (the frame's hand-over included).
void typeInLargeFile(benchmark::State& state) {
    const bool asHex = state.range(1) != 0;
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    root.viewSettingsStore().txAsHex(asHex);
    CommandFileStore& store = root.commandFileStore();
    QCoro::waitFor(store.addFile(QStringLiteral("big")));
    store.changeFileCmdLines(store.selectedFile(), manyLines(int(state.range(0))));
    CommandEditor editor(root.holdersFor<CommandEditor>());
    editor.resize(600, 800);
    editor.show();
    QCoreApplication::processEvents();
    CommandEditorField* field = editor.field();
    // A large file goes in in slices: type once it is all in.
    while (field->isFilling())
        QCoreApplication::processEvents();
    QTextCursor cursor(field->document()->findBlockByNumber(int(state.range(0)) / 2));
    field->setTextCursor(cursor);
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        QCoreApplication::sendEvent(field, &press);
        editor.flushPendingLines();
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &back);
        editor.flushPendingLines();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["lines"] = double(state.range(0));
}
BENCHMARK(typeInLargeFile)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

// A command file holding one 8 MB line between two short ones, in text mode.
// Per iteration: showing the file (the editor built anew), or one key typed
// into the long line and handed over to the store, or a caret move along it.
void longLine(benchmark::State& state) {
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    CommandFileStore& store = root.commandFileStore();
    QCoro::waitFor(store.addFile(QStringLiteral("long")));
    store.changeFileCmdLines(store.selectedFile(),
                             CmdLines{CommandLine{1, "first"},
                                      CommandLine{2, QByteArray(8 * 1024 * 1024, 'A')},
                                      CommandLine{3, "last"}});
    auto editor = std::make_unique<CommandEditor>(root.holdersFor<CommandEditor>());
    editor->resize(600, 800);
    editor->show();
    QCoreApplication::processEvents();
    auto placeCaret = [&editor] {
        QTextCursor cursor(editor->field()->document()->findBlockByNumber(1));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
        editor->field()->setTextCursor(cursor);
    };
    placeCaret();
    const int what = int(state.range(0));
    for (auto _ : state) {
        CommandEditorField* field = editor->field();
        if (what == 0) {
            editor = std::make_unique<CommandEditor>(root.holdersFor<CommandEditor>());
            editor->resize(600, 800);
            editor->show();
            editor->field()->repaint();
        } else if (what == 1) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
            QCoreApplication::sendEvent(field, &press);
            editor->flushPendingLines();
            field->repaint();
            state.PauseTiming();
            QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &back);
            editor->flushPendingLines();
            state.ResumeTiming();
        } else {
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &end);
            QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &home);
            field->repaint();
        }
    }
    const char* labels[] = {"show", "type a key", "End and Home"};
    state.SetLabel(labels[what]);
}
BENCHMARK(longLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);

// The edits a user makes in a file holding one 8 MB line between two short
// ones, as UI-thread time per edit: the key (or undo, or paste) with
// everything it sets off on the UI thread, the hand-over of the new line list
// to the store and a repaint. Arguments: the edit, whether the caret stands in
// the long line (else in the short first line), hex mode. What an edit needs
// before it (a key to undo) and the way back (so the file keeps its size) run
// untimed.
enum class LongLineEdit { type, backspace, splitLine, undo, redo, paste, switchMode };

void longLineEdit(benchmark::State& state) {
    const auto edit = LongLineEdit(state.range(0));
    const bool onLongLine = state.range(1) != 0;
    const bool asHex = state.range(2) != 0;
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    root.viewSettingsStore().txAsHex(asHex);
    CommandFileStore& store = root.commandFileStore();
    QCoro::waitFor(store.addFile(QStringLiteral("long")));
    store.changeFileCmdLines(store.selectedFile(),
                             CmdLines{CommandLine{1, "first"},
                                      CommandLine{2, QByteArray(8 * 1024 * 1024, 'A')},
                                      CommandLine{3, "last"}});
    CommandEditor editor(root.holdersFor<CommandEditor>());
    editor.resize(600, 800);
    editor.show();
    QCoreApplication::processEvents();
    CommandEditorField* field = editor.field();
    auto placeCaret = [&] {
        QTextCursor cursor(field->document()->findBlockByNumber(onLongLine ? 1 : 0));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, onLongLine ? 10 : 2);
        field->setTextCursor(cursor);
    };
    auto key = [field](int code, Qt::KeyboardModifiers mods = Qt::NoModifier,
                       const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, code, mods, text);
        QCoreApplication::sendEvent(field, &press);
    };
    // Everything the edit left for the event loop, and the frame after it.
    auto settle = [&] {
        QCoreApplication::processEvents();
        editor.flushPendingLines();
        field->repaint();
    };
    placeCaret();
    settle();
    for (auto _ : state) {
        switch (edit) {
        case LongLineEdit::type:
            key(Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            settle();
            state.PauseTiming();
            key(Qt::Key_Backspace);
            settle();
            break;
        case LongLineEdit::backspace:
            state.PauseTiming();
            key(Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            settle();
            state.ResumeTiming();
            key(Qt::Key_Backspace);
            settle();
            state.PauseTiming();
            break;
        case LongLineEdit::splitLine:
            key(Qt::Key_Return, Qt::ShiftModifier);
            settle();
            state.PauseTiming();
            key(Qt::Key_Backspace);
            settle();
            break;
        case LongLineEdit::undo:
            state.PauseTiming();
            key(Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            settle();
            state.ResumeTiming();
            field->undo();
            settle();
            state.PauseTiming();
            break;
        case LongLineEdit::redo:
            state.PauseTiming();
            key(Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
            settle();
            field->undo();
            settle();
            state.ResumeTiming();
            field->redo();
            settle();
            state.PauseTiming();
            field->undo();
            settle();
            break;
        case LongLineEdit::paste:
            state.PauseTiming();
            QApplication::clipboard()->setText(QStringLiteral("41 42"));
            state.ResumeTiming();
            field->paste();
            settle();
            state.PauseTiming();
            field->undo();
            settle();
            break;
        case LongLineEdit::switchMode:
            root.viewSettingsStore().txAsHex(!asHex);
            settle();
            state.PauseTiming();
            root.viewSettingsStore().txAsHex(asHex);
            settle();
            placeCaret();
            break;
        }
        placeCaret();
        state.ResumeTiming();
    }
    const char* labels[] = {"type a key", "Backspace", "Shift+Enter", "undo",
                            "redo",       "paste",     "switch mode"};
    state.SetLabel(std::string(labels[int(edit)]) + (onLongLine ? ", long line" : ", short line") +
                   (asHex ? ", hex" : ", text"));
}
BENCHMARK(longLineEdit)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}, {0, 1}})
    ->Args({6, 0, 0})
    ->Args({6, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Showing a file of a million lines: the longest time the window's thread
// is away from its event loop while the text goes in (the editor built, then
// each turn of the loop), and the time until it is all in.
void showLargeFile(benchmark::State& state) {
    BenchPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    CommandFileStore& store = root.commandFileStore();
    QCoro::waitFor(store.addFile(QStringLiteral("big")));
    // Writing the changed file is not what this measures.
    store.setAutoSave(false);
    store.changeFileCmdLines(store.selectedFile(), manyLines(int(state.range(0))));
    double longestMs = 0;
    double fillMs = 0;
    for (auto _ : state) {
        QElapsedTimer whole;
        whole.start();
        QElapsedTimer turn;
        turn.start();
        CommandEditor editor(root.holdersFor<CommandEditor>());
        editor.resize(600, 800);
        editor.show();
        longestMs = std::max(longestMs, turn.nsecsElapsed() / 1e6);
        while (editor.field()->isFilling()) {
            turn.restart();
            QCoreApplication::processEvents();
            longestMs = std::max(longestMs, turn.nsecsElapsed() / 1e6);
        }
        fillMs = std::max(fillMs, whole.nsecsElapsed() / 1e6);
    }
    state.counters["longest_slice_ms"] = longestMs;
    state.counters["fill_ms"] = fillMs;
    state.counters["lines"] = double(state.range(0));
}
BENCHMARK(showLargeFile)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Showing a large file (switching tabs or modes): building the text.
void buildText(benchmark::State& state) {
    const CmdLines lines = manyLines(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CommandEditorText::buildText(&lines, state.range(1) != 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(buildText)->Args({100'000, 0})->Args({100'000, 1})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
