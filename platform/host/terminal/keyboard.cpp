// The keyboard: the terminal in non-canonical mode without echo (signal keys still work), a
// key "waiting" when FIONREAD counts a byte. Handlers for every signal that ends or stops the
// process, crashes included, put the terminal back first; after a stop it is set up again if we
// are still in front.
#include "platform/host/terminal/keyboard.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"

namespace host {

namespace {

termios saved_mode;
termios run_mode;
volatile sig_atomic_t have_terminal = 0;  // we changed the mode, and must put it back
volatile sig_atomic_t mode_is_ours = 0;
volatile sig_atomic_t keyboard_active = 0;  // keys are looked at now

bool in_foreground() { return tcgetpgrp(0) == getpgrp(); }

// The terminal is asked before every line; a listing into a file would make that one system
// call a line. A thread sleeping in poll says instead when a byte may have come, and only then
// is the terminal asked. Without the thread, every check asks.
std::atomic<bool> watched{false};
std::atomic<bool> maybe_key{false};
pthread_mutex_t watch_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t watch_asked = PTHREAD_COND_INITIALIZER;

void *watch_terminal(void *) {
  for (;;) {
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, -1) < 0) {
      if (errno == EINTR) continue;
      input.revents = POLLERR;
    }
    if ((input.revents & POLLIN) == 0) {
      // Hung up or gone: the terminal answers each check itself from now on.
      watched.store(false);
      return nullptr;
    }
    // Until the check has asked the terminal, poll would only say the same again.
    pthread_mutex_lock(&watch_lock);
    maybe_key.store(true);
    while (maybe_key.load()) pthread_cond_wait(&watch_asked, &watch_lock);
    pthread_mutex_unlock(&watch_lock);
  }
}

void start_watching() {
  // The thread takes no signal: the handlers run where the program runs, on its own stack.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN + 16 * 1024);
  pthread_t thread;
  // A key typed ahead is there before the thread has looked: the first check asks.
  maybe_key.store(true);
  watched.store(true);
  if (pthread_create(&thread, &attributes, watch_terminal, nullptr) == 0)
    pthread_detach(thread);
  else
    watched.store(false);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// tcsetattr from the background would stop us with SIGTTOU; with it blocked the call goes
// through, which is what putting the terminal back needs.
void set_mode(const termios &mode) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  while (tcsetattr(0, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void install(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void on_ending_signal(int sig) {
  restore_keyboard();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered, with the default action, as soon as this handler returns
}

// Every signal a process can catch whose default ends it: asked for (INT, TERM, HUP, QUIT and
// the rest) or a crash (SEGV, BUS, FPE, ILL, ABRT from abort, TRAP, SYS). PIPE is ignored
// instead: a closed pipe is met as EPIPE.
const int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGABRT, SIGSEGV, SIGBUS,
                              SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,    SIGUSR1, SIGUSR2, SIGALRM,
                              SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};

// A stack that has overflowed cannot run the handler: it runs on a stack of its own.
alignas(16) char signal_stack[64 * 1024];

void install_ending(int sig) {
  struct sigaction action = {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(sig, &action, nullptr);
}

void on_continue(int) {
  int saved_errno = errno;
  if (have_terminal && in_foreground()) {
    set_mode(run_mode);
    mode_is_ours = 1;
    keyboard_active = 1;
  } else {
    keyboard_active = 0;
  }
  errno = saved_errno;
}

void on_stop(int) {
  int saved_errno = errno;
  restore_keyboard();
  keyboard_active = 0;
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here, and SIGCONT resumes us
  install(SIGTSTP, on_stop);
  // An orphaned process group is never stopped: then the run simply goes on.
  on_continue(SIGCONT);
  errno = saved_errno;
}

}  // namespace

void start_keyboard() {
  keyboard_active = 0;
  if (isatty(0) != 1 || !in_foreground()) return;
  struct stat out;
  if (fstat(1, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) return;
  if (tcgetattr(0, &saved_mode) != 0) return;
  run_mode = saved_mode;
  run_mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
  run_mode.c_cc[VMIN] = 1;
  run_mode.c_cc[VTIME] = 0;
  have_terminal = 1;
  stack_t alternate = {};
  alternate.ss_sp = signal_stack;
  alternate.ss_size = sizeof signal_stack;
  sigaltstack(&alternate, nullptr);
  for (int sig : ending_signals) install_ending(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install_ending(sig);
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  set_mode(run_mode);
  mode_is_ours = 1;
  keyboard_active = 1;
  start_watching();
}

void restore_keyboard() {
  if (have_terminal && mode_is_ours) {
    set_mode(saved_mode);
    mode_is_ours = 0;
  }
}

}  // namespace host

extern "C" bool bios_key_waiting() {
  using namespace host;
  if (!keyboard_active) return false;
  if (watched.load(std::memory_order_relaxed) && !maybe_key.load(std::memory_order_acquire))
    return false;
  int waiting = 0;
  if (ioctl(0, FIONREAD, &waiting) == 0 && waiting > 0) return true;
  if (maybe_key.load()) {
    // Nothing after all (read by someone else, or not yet a byte): the watcher looks again.
    pthread_mutex_lock(&watch_lock);
    maybe_key.store(false);
    pthread_cond_signal(&watch_asked);
    pthread_mutex_unlock(&watch_lock);
  }
  return false;
}
