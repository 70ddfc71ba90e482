#pragma once

/** Where the trace's text goes on its way to standard output.

    Every thread but the audio thread writes its lines into standard output's
    own buffer (printTrace, DeferredTrace): one buffered write per line, never
    a flush per line. The audio thread never touches standard output: it
    formats its lines into the fixed slots of a lock-free queue
    (printTraceFromAudioThread).

    A background thread of the process, started by the first trace line
    written from another thread, empties that queue into standard output (the
    lines keep their order, a few milliseconds later) and flushes standard
    output whenever something was written, ten times a second at most; while
    nothing is written it sleeps. It flushes standard output alone, never the
    process's other streams, whose locks the host's threads may hold.
    flushTrace() does the same at once. */

/** Audio thread: queues printf-formatted text for standard output and wakes
    the background writer. Never waits, allocates or does I/O. Text beyond 511 bytes is cut; when the queue
    is full (256 entries not yet written) the text is dropped and counted, and
    the writer reports how many were dropped. Several threads may queue at once. */
void printTraceFromAudioThread (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

/** Writes out the audio thread's queued text and flushes standard output now,
    after a write-out the background thread has under way. Not for the audio
    thread. Tests call it before reading what was traced, and before they
    close a stream they made standard output. */
void flushTrace();

/** Notes that text was written into standard output's buffer and makes sure
    the background writer runs, so that the text reaches the file or terminal
    soon. printTrace and DeferredTrace call it; not for the audio thread. */
void noteTraceWritten();
