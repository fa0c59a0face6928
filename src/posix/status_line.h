// One line of status kept on a terminal on standard error, out of the way
// of everything else written there: every write to standard error, and to
// standard output when that is the same terminal, goes through here, and
// the line is erased first wherever the text could reach it.
#pragma once

#include <string_view>

#include "posix/error.h"

namespace cresk {

/// Where the status line stands on the terminal.
enum class StatusPlace {
  /// On the cursor's own row: nothing else is being written to the row.
  OwnRow,
  /// On the row below the cursor, while what is written stays on the
  /// cursor's row (a line of marks that grows): standard output is the
  /// same terminal and writes there.
  BelowCursor,
};

/// True when standard error is a terminal.
bool standardErrorIsTerminal();

/// True when standard output and standard error are the same terminal.
bool standardStreamsShareTerminal();

/// Starts keeping a status line at `place`; nothing is drawn yet. The
/// cursor is taken to be at the start of a row.
void beginStatusLine(StatusPlace place);

/// Draws `text` as the status line, cut to the terminal's width; nothing
/// once the line has ended or never began.
void drawStatusLine(std::string_view text);

/// Erases the line, if drawn, and keeps none from then on. Safe to call
/// while the same thread is inside a write below (an interrupt acted on
/// there).
void endStatusLine();

/// Writes all of `s` to `fd` (standard output or error) as writeAll does,
/// erasing the status line first when the text could reach its row; the
/// next draw puts it back.
Status writeBesideStatusLine(int fd, std::string_view s);

}  // namespace cresk
