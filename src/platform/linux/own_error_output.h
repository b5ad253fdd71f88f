#pragma once
// Where the host's own messages go once its standard error was pointed at the
// browser view's log: the terminal's descriptor, which a program the host starts
// as its own successor (the restart after an update) gets as standard error.
namespace quiro::platform {

void SetOwnErrorOutput(int fd);
// -1 while standard error is the host's own.
int OwnErrorOutput();

}  // namespace quiro::platform
