#pragma once

// A loopback TCP port nobody listens on at this moment, for a server a test
// starts (a print scheduler, a database); 0 when none could be found.
int freeLoopbackPort();
