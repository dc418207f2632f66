#pragma once
// The process's limit on open descriptors, which bounds how many clients a
// server can hold at once.

// Raises the soft limit to the hard one (a service manager's LimitNOFILE=
// sets both; a login shell often leaves the soft one at 1024) and returns the
// soft limit that holds afterwards. A raise the system refuses keeps the old
// limit; -1 when the limit cannot be read, 0 when there is none.
long RaiseDescriptorLimit();
