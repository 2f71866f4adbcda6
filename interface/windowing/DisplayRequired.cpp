#include "windowing/DisplayRequired.h"

#include <QApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace lumra {

namespace {

// What Qt reports while it starts, held back until it is known to have
// started: without a display, its warnings lead up to a failure that the
// program reports in its own words.
struct StartMessages {
    struct Message {
        QtMsgType type;
        std::string file;
        int line;
        std::string function;
        std::string category;
        QString text;
    };

    std::mutex mutex;
    std::string program;
    std::vector<Message> held;
};

StartMessages& startMessages() {
    static StartMessages messages;
    return messages;
}

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    StartMessages& messages = startMessages();
    std::lock_guard lock(messages.mutex);
    // The only failure that Qt cannot survive while it starts is having no
    // platform to show windows on; anything else fatal is Qt's own to report.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const std::string line = DisplayRequired::sentence(messages.program) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    messages.held.push_back({type, context.file ? context.file : "", context.line,
                             context.function ? context.function : "", context.category ? context.category : "",
                             text});
    if (type == QtFatalMsg) {
        // Qt aborts when this returns: what came before goes out first.
        for (const StartMessages::Message& held : messages.held) {
            std::fprintf(stderr, "%s\n", held.text.toLocal8Bit().constData());
        }
        std::fflush(stderr);
    }
}

} // namespace

std::string DisplayRequired::sentence(const std::string& program) {
    return program + " needs a display: run it in a desktop session, or under a virtual one with xvfb-run -a.";
}

std::unique_ptr<QApplication> DisplayRequired::application(int& argc, char** argv) {
    StartMessages& messages = startMessages();
    {
        std::lock_guard lock(messages.mutex);
        messages.program = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).filename().string() : "The program";
        messages.held.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdStartMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<StartMessages::Message> held;
    {
        std::lock_guard lock(messages.mutex);
        held.swap(messages.held);
    }
    for (const StartMessages::Message& message : held) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}

} // namespace lumra
