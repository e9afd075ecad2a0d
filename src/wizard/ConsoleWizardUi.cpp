#include "wizard/ConsoleWizardUi.h"

#include <algorithm>
#include <cstdio>

#include "platform/WbxTickCount.h"
#include "wizard/About.h"

namespace {

// At most one plain progress line a second, so a log stays readable.
constexpr uint64_t kPlainIntervalMs = 1000;
// A terminal line is redrawn at most ten times a second.
constexpr uint64_t kTerminalIntervalMs = 100;
// The width assumed of a terminal that does not say.
constexpr size_t kDefaultColumns = 80;

std::string Bytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
    return text;
}

std::string Duration(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

// Columns a UTF-8 text takes: one per character (continuation bytes take none).
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (const char c : text) {
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// The first `columns` characters of a UTF-8 text, never half a character.
std::string Head(const std::string& text, size_t columns) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == columns) {
            break;
        }
    }
    return text.substr(0, end);
}

// The last `columns` characters of a UTF-8 text, led by "..." when something was cut.
std::string Tail(const std::string& text, size_t columns) {
    const size_t total = Columns(text);
    if (total <= columns) {
        return text;
    }
    if (columns <= 3) {
        return std::string(columns, '.');
    }
    size_t skip = total - (columns - 3);
    size_t start = 0;
    while (start < text.size() &&
           (skip > 0 || (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)) {
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            --skip;
        }
        ++start;
    }
    return "..." + text.substr(start);
}

} // namespace

ConsoleProgress::ConsoleProgress(ConsoleIo& io, std::string title, Clock clock)
    : m_io(io), m_title(std::move(title)), m_clock(std::move(clock)),
      m_terminal(io.OutputIsTerminal()) {
    m_start = m_clock();
}

ConsoleProgress::~ConsoleProgress() {
    if (m_terminal && m_anyShown) {
        Show(/*force=*/true);
        m_io.Out("\n");
    } else if (m_anyShown && Percent() != m_lastPercent) {
        // A short copy ends within its first second: its end is still worth a line.
        Show(/*force=*/true);
    }
}

void ConsoleProgress::SetRange(int lower, int upper, int step) {
    (void)step;
    m_lower = lower;
    m_upper = upper;
}

void ConsoleProgress::SetPos(int position) {
    m_pos = position;
    Show(false);
}

void ConsoleProgress::SetText(const std::string& text) {
    m_text = text;
    Show(true);
}

void ConsoleProgress::SetBytes(uint64_t done, uint64_t total) {
    m_bytesDone = std::min(done, total);
    m_bytesTotal = total;
}

int ConsoleProgress::Percent() const {
    if (m_upper <= m_lower) {
        return 0;
    }
    const int64_t span = static_cast<int64_t>(m_upper) - m_lower;
    const int64_t at = std::clamp<int64_t>(static_cast<int64_t>(m_pos) - m_lower, 0, span);
    return static_cast<int>(at * 100 / span);
}

void ConsoleProgress::Show(bool force) {
    const uint64_t now = m_clock();
    const int percent = Percent();
    if (!force && m_anyShown) {
        const uint64_t interval = m_terminal ? kTerminalIntervalMs : kPlainIntervalMs;
        if (now - m_lastShown < interval || (!m_terminal && percent == m_lastPercent)) {
            return;
        }
    }
    m_lastShown = now;
    m_lastPercent = percent;
    m_anyShown = true;
    const std::string step = ConsoleSafeText(m_text.empty() ? m_title : m_text);
    if (!m_terminal) {
        std::string line = "progress: " + std::to_string(percent) + "% " + step + "\n";
        // Setting the text and painting the window at once say the same thing twice.
        if (line != m_lastLine) {
            m_io.Out(line);
            m_lastLine = std::move(line);
        }
        return;
    }
    std::string line = std::to_string(percent) + "% " + step;
    if (m_bytesTotal > 0) {
        line += "  " + Bytes(static_cast<double>(m_bytesDone)) + " of " +
                Bytes(static_cast<double>(m_bytesTotal));
    }
    const uint64_t elapsedMs = now - m_start;
    if (m_bytesTotal > 0 && elapsedMs >= 500 && m_bytesDone > 0) {
        const double rate = static_cast<double>(m_bytesDone) * 1000.0 / elapsedMs;
        const auto left = static_cast<uint64_t>((m_bytesTotal - m_bytesDone) / rate);
        line += "  " + Bytes(rate) + "/s  " + Duration(left) + " left";
    }
    // Never the last column: a terminal may wrap a line that reaches it.
    const int reported = m_io.OutputColumns();
    const size_t room = (reported > 1 ? static_cast<size_t>(reported) : kDefaultColumns) - 1;
    if (!m_folder.empty()) {
        const std::string folder = ConsoleSafeText(m_folder);
        const size_t used = Columns(line) + 2;
        // A folder cut to a stub names nothing: it goes when too little is left of it.
        if (used + std::min<size_t>(Columns(folder), 12) <= room) {
            line += "  " + Tail(folder, room - used);
        }
    }
    // Newlines of the step text would break the redraw.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\t', ' ');
    line = Head(line, room);
    const size_t width = Columns(line);
    if (width < m_lineWidth) {
        line.append(std::min(m_lineWidth, room) - width, ' ');
    }
    m_lineWidth = width;
    m_io.Out("\r" + line);
}

ConsoleWizardUi::ConsoleWizardUi(ConsoleIo& io, std::string oldLocation, std::string newLocation)
    : m_io(io), m_oldLocation(std::move(oldLocation)), m_newLocation(std::move(newLocation)) {}

int ConsoleWizardUi::MessageBox(const std::string& text, uint32_t style) {
    return AppMessageBox(text, style);
}

int ConsoleWizardUi::CustomMessageBox(const std::string& text, uint32_t style,
                                      const XMSGBOXPARAMS& params) {
    return XMessageBoxApp(text, style, 0, &params);
}

std::unique_ptr<WizardProgress>
ConsoleWizardUi::OpenProgress(const WizardProgressSettings& settings) {
    return std::make_unique<ConsoleProgress>(m_io, settings.title,
                                             [] { return WbxGetTickCount64(); });
}

bool ConsoleWizardUi::BrowseForFolder(const std::string& prompt, const std::string& initialFolder,
                                      uint32_t flags, std::string& chosen) {
    (void)prompt;
    (void)initialFolder;
    (void)flags;
    (void)chosen;
    return false;
}

void ConsoleWizardUi::ShowAbout() {
    m_io.Out(std::string(about::kProductLine) + "\n" + AboutBuildLine() + "\n");
}

void ConsoleWizardUi::RunPage2() {
    if (onPage2) {
        onPage2();
    }
}
