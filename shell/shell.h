// Records and operations shared by every part of the shell: state, unwinding, the
// scratch arena, input sources, options, command trees, variables and builtins.
#pragma once
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/diag.h"

// ---------------------------------------------------------------------------
// Unwinding. A handler is a jump buffer; installing one saves the previous,
// restoring it is the caller's job. Nothing with a destructor may live in a frame
// that a jump crosses (see shell/README.md).

enum UnwindReason : int {
    UNWIND_INTERRUPT = 0,
    UNWIND_ERROR = 1,
    UNWIND_EXEC_FAILED = 3,
    UNWIND_EXIT = 4,
    UNWIND_SIGNAL = 5,
};

struct ArenaMark;

struct JumpTarget {
    sigjmp_buf buf;
    ArenaMark *marks;  // the arena's marks when installed: later ones die with the jump
};

// The 14 shell options, in table order.
enum ShellOption : int {
    OPT_ERREXIT, OPT_NOGLOB, OPT_IGNOREEOF, OPT_INTERACTIVE, OPT_MONITOR, OPT_NOEXEC,
    OPT_STDIN, OPT_XTRACE, OPT_VERBOSE, OPT_NOCLOBBER, OPT_ALLEXPORT, OPT_NOTIFY,
    OPT_NOUNSET, OPT_VI, OPTION_COUNT
};

struct ShellOptionName {
    char letter;  // 0: the option has no letter
    const char *name;
};
extern const ShellOptionName shell_option_table[OPTION_COUNT];

constexpr int SIGNAL_SLOTS = 65;  // 0 is the EXIT trap, then signals 1..64

struct ShellState {
    int root_pid = 0;
    int subshell_level = 0;
    char *command_text = nullptr;  // the -c text
    char *current_dir = nullptr;
    char *physical_dir = nullptr;
    char *arg0 = nullptr;  // $0
    JumpTarget *handler = nullptr;
    volatile sig_atomic_t deferral_depth = 0;
    volatile sig_atomic_t pending_interrupt = 0;
    volatile sig_atomic_t pending_signal = 0;
    int exception_kind = 0;
    int login = 0;
    char empty[1] = {0};
    unsigned char options[OPTION_COUNT] = {};
    unsigned char signal_modes[SIGNAL_SLOTS] = {};
    volatile unsigned char caught[SIGNAL_SLOTS] = {};
    char *trap_texts[SIGNAL_SLOTS] = {};
    char **traps_in_use = nullptr;
    int last_background_pid = 0;
    int stopped_jobs_warning = 0;
};

extern ShellState *shell;

inline bool option_on(ShellOption o) { return shell->options[o] == 1; }

// Shell-wide values outside the records.
extern unsigned char last_exit_status;
extern unsigned char last_substitution_status;
extern const char *diag_source_name;
extern char **builtin_arg_cursor;
// 0 evaluates commands; 1 prints each parsed tree, 2 prints it as command text.
extern int tree_print_mode;
// Skip states of the evaluator: loops, functions, sourced files, and "stop everything".
constexpr int SKIP_BREAK = 1, SKIP_CONTINUE = 2, SKIP_FUNCTION = 4, SKIP_FILE = 8,
              SKIP_EVAL = 0x10;
extern int pending_jump;

[[noreturn]] void unwind_to_handler(int kind);
[[noreturn]] void unwind_for_interrupt();
[[noreturn]] void fail_with_message(const char *fmt, ...) OMNI_PRINTF(1, 2);
[[noreturn]] void fail_with_reason(int kind, const char *fmt, ...) OMNI_PRINTF(2, 3);
void shell_warn(const char *fmt, ...) OMNI_PRINTF(1, 2);
void compose_shell_message(const char *fmt, va_list args);

// Signal handlers only record; these are the points where the flow acts on it.
inline void hold_interrupts() { shell->deferral_depth = shell->deferral_depth + 1; }
inline void poll_interrupts() {
    if (shell->pending_interrupt && shell->deferral_depth == 0) unwind_for_interrupt();
}
inline void release_interrupts() {
    shell->deferral_depth = shell->deferral_depth - 1;
    poll_interrupts();
}
void reset_interrupt_hold();
void note_signal(int sig);

// Output, all through the C library's buffered streams.
int print_out_fmt(const char *fmt, ...) OMNI_PRINTF(1, 2);
void print_out_text(const char *text);
void print_err_text(const char *text);
void put_char_and_flush(int c, FILE *stream);
int format_to_buffer(char *buffer, size_t size, const char *fmt, ...) OMNI_PRINTF(3, 4);
void flush_out_and_err();

// ---------------------------------------------------------------------------
// Scratch arena: bump allocation for everything of one command line, released
// wholesale by rewinding to a mark. Only trivially destructible data lives here.

constexpr size_t ARENA_MIN_SPACE = 504;

struct ArenaBlock {
    ArenaBlock *prev;
    alignas(8) char space[ARENA_MIN_SPACE];
};
constexpr size_t ARENA_HEADER = offsetof(ArenaBlock, space);

struct ArenaMark {
    ArenaBlock *block;
    char *next_free;
    size_t left;
    ArenaMark *prev;
};

struct ScratchArena {
    ArenaBlock *current;
    ArenaMark *marks;
    char *next_free;
    size_t left;
    int heredoc_fd;  // >= 0: a full growing string spills into this descriptor
    size_t block_run;  // the smallest next block: grows while blocks pile up
    ArenaBlock first;
};

extern ScratchArena *arena;

void *shell_malloc(size_t size);
void *shell_zalloc(size_t size);
void *shell_realloc(void *p, size_t size);
char *shell_strdup(const char *text);

void *arena_take(size_t n);
void arena_give_back(void *p);
void arena_remember(ArenaMark *mark);
void arena_rewind(ArenaMark *mark);
char *arena_strdup(const char *text);

// Installs a handler after its sigsetjmp. A jump to it drops the marks made since,
// which live in the frames the jump leaves.
inline void install_handler(JumpTarget *jt) {
    jt->marks = arena->marks;
    shell->handler = jt;
}

// The growing string starts at the next free byte and is claimed with arena_take.
// Anything that may grow it can move it: hold offsets, never pointers, across it.
inline char *gs_start() { return arena->next_free; }
inline char *gs_end() { return arena->next_free + arena->left; }
inline size_t gs_offset(const char *p) { return (size_t)(p - arena->next_free); }
inline char *gs_at(size_t offset) { return arena->next_free + offset; }
char *arena_enlarge_string(char *p);            // p: write position; returns the new one
char *arena_reserve_after(size_t n, char *p);   // room for n more bytes after p
inline char *gs_put(char *p, int c) {
    if (p == gs_end()) p = arena_enlarge_string(p);
    *p++ = (char)c;
    return p;
}
char *gs_put_text(char *p, const char *text, size_t length);
// Terminates the string at p and claims it; returns its start.
char *gs_claim(char *p);

// ---------------------------------------------------------------------------
// Input sources, stacked, with pushed-back strings.

constexpr int INPUT_END = -129;
constexpr int INPUT_EOF_SEEN = -99;
constexpr unsigned INPUT_PUSH = 1, INPUT_MISSING_OK = 2;
constexpr size_t INPUT_BUFFER_SIZE = 4096;

struct PushbackText {
    PushbackText *prev;
    const char *saved_next;
    int saved_left;
    char *owned;  // heap copy freed when the text is used up
};

struct InputSource {
    InputSource *prev;
    int line;
    int fd;
    int left;       // characters left in the current line; INPUT_EOF_SEEN after the end
    int buffered;   // characters in the buffer after the current line
    const char *next;
    char *buffer;
    PushbackText *pushed;
    PushbackText first_push;
};

extern InputSource *current_input;
extern const char *prompt_text;

int input_refill();
inline int input_next_char() {
    InputSource *s = current_input;
    if (--s->left >= 0) return (unsigned char)*s->next++;
    return input_refill();
}
inline void input_back_char() {
    current_input->left++;
    current_input->next--;
}
int input_from_file(const char *path, unsigned flags);
void input_from_text(const char *text);
void input_pop_source();
void input_pop_to_top();
void input_close_script();
void input_push_text(const char *text, int length, char *owned);
void input_discard_line();
void choose_prompt(int which);
void input_init_top();
void input_set_top_fd(int fd);
bool input_at_top();
bool wait_for_input(int fd);  // false: not ready, or SIGINT was noted
extern int prompt_needed;

// ---------------------------------------------------------------------------
// Options and start-up.

int parse_shell_option_words(int command_line);
void apply_shell_options();
void configure_interactive(int on);
void list_shell_options(int sign);
int read_eval_loop(int top);
int run_text_commands(const char *text, int mask);
void run_startup_file(const char *path);
[[noreturn]] void leave_shell();
void shell_init_state();

// ---------------------------------------------------------------------------
// Command trees. Every node starts with its kind; lists chain through `next`.

enum NodeKind : int {
    N_SIMPLE = 0, N_PIPELINE, N_REDIRECTED, N_BACKGROUND, N_SUBSHELL, N_AND, N_OR,
    N_SEQUENCE, N_IF, N_WHILE, N_UNTIL, N_FOR, N_CASE, N_CASE_ITEM, N_FUNCTION, N_WORD,
    N_TO_FILE, N_BOTH_TO_FILE, N_CLOBBER, N_FROM_FILE, N_READ_WRITE, N_APPEND,
    N_DUP_OUT, N_DUP_IN, N_HEREDOC_LITERAL, N_HEREDOC, N_NOT
};

union Node;

struct NodeCell {
    NodeCell *next;
    Node *node;
};

struct NodeSimple { int kind; Node *assigns; Node *args; Node *redirs; };
struct NodePipeline { int kind; int background; NodeCell *commands; };
struct NodeRedir { int kind; Node *body; Node *redirs; };      // 2, 3, 4
struct NodeBinary { int kind; Node *left; Node *right; };       // 5, 6, 7, 9, 10
struct NodeIf { int kind; Node *condition; Node *then_part; Node *else_part; };
struct NodeFor { int kind; Node *words; Node *body; char *var; };
struct NodeCase { int kind; Node *subject; Node *items; };
struct NodeCaseItem { int kind; Node *next; Node *patterns; Node *body; };
struct NodeFunction { int kind; Node *body; char *name; };
struct NodeWord { int kind; Node *next; char *text; NodeCell *substitutions; };
struct NodeFile { int kind; Node *next; int fd; Node *target; char *expanded; };
struct NodeDup { int kind; Node *next; int fd; int source; Node *word; char *expanded; };
struct NodeHeredoc { int kind; Node *next; int fd; Node *body; };
struct NodeNot { int kind; Node *body; };

union Node {
    int kind;
    NodeSimple simple;
    NodePipeline pipeline;
    NodeRedir redir;
    NodeBinary binary;
    NodeIf if_;
    NodeFor for_;
    NodeCase case_;
    NodeCaseItem item;
    NodeFunction function;
    NodeWord word;
    NodeFile file;
    NodeDup dup;
    NodeHeredoc heredoc;
    NodeNot not_;
};

inline bool is_redirection_kind(int kind) { return kind >= N_TO_FILE && kind <= N_HEREDOC; }

// Word encoding bytes.
constexpr unsigned char CTL_ESC = 0x81;
constexpr unsigned char CTL_VAR = 0x82;
constexpr unsigned char CTL_ENDVAR = 0x83;
constexpr unsigned char CTL_BACKQ = 0x84;
constexpr unsigned char CTL_BACKQ_QUOTED = 0x85;
constexpr unsigned char CTL_QUOTEMARK = 0x88;
inline bool is_ctl_byte(int c) { return c >= 0x81 && c <= 0x88; }

// Parameter subtypes.
constexpr int VAR_PLAIN = 1, VAR_MINUS = 2, VAR_PLUS = 3, VAR_QUESTION = 4, VAR_ASSIGN = 5,
              VAR_TRIM_RIGHT = 6, VAR_TRIM_RIGHT_MAX = 7, VAR_TRIM_LEFT = 8,
              VAR_TRIM_LEFT_MAX = 9, VAR_LENGTH = 10, VAR_SUBSTRING = 12,
              VAR_REPLACE = 13, VAR_REPLACE_ALL = 14;
constexpr int VAR_KIND_MASK = 0x0f, VAR_COLON = 0x10, VAR_QUOTED = 0x80;

// The end-of-file marker returned by parse_next_command.
extern Node parse_eof_marker;
Node *parse_next_command(int prompting);
void parser_reset();
extern int parser_start_line;
[[noreturn]] void syntax_fail(const char *message);

// Tree printers: a structural dump for tests, and the command text of job listings.
void dump_tree(FILE *stream, const Node *n);
char *render_command_text(const Node *n);  // claimed on the arena

// ---------------------------------------------------------------------------
// Variables.

constexpr int VAR_EXPORTED = 0x1, VAR_READONLY = 0x2, VAR_FIXED = 0x4, VAR_STATIC = 0x8,
              VAR_STACK = 0x10, VAR_UNSET = 0x20, VAR_NO_HOOK = 0x40, VAR_TEST_ONLY = 0x80,
              VAR_HANDED_OVER = 0x100;
constexpr int VAR_BUCKETS = 39;

struct Variable {
    Variable *next;
    int flags;
    char *text;
    void (*hook)(const char *value);
};

struct LocalEntry {
    LocalEntry *next;
    Variable *var;  // null: saved options
    int saved_flags;
    char *saved_text;
};

struct PositionalParams {
    int count;
    int next_index;   // getopts: OPTIND's number
    int char_offset;  // getopts: -1 = start of a new argument
    unsigned char allocated;
    char **params;
};

struct RedirSave;

struct ShellVars {
    PositionalParams positional;
    RedirSave *redir_saves;
    int no_redir_count;
    int trace_fd;
    Variable *buckets[VAR_BUCKETS];
    Variable fixed[6];  // IFS, PATH, PS1, PS2, PS4, OPTIND
};

extern ShellVars *vars;
extern LocalEntry *local_list;

// A list of texts, used for argument lists and prefix assignments.
struct StringCell {
    StringCell *next;
    char *text;
};
extern StringCell *builtin_prefix_assignments;

const char *variable_value(const Variable *v);
inline Variable &var_ifs() { return vars->fixed[0]; }
inline Variable &var_path() { return vars->fixed[1]; }
inline Variable &var_ps1() { return vars->fixed[2]; }
inline Variable &var_ps2() { return vars->fixed[3]; }
inline Variable &var_ps4() { return vars->fixed[4]; }
inline Variable &var_optind() { return vars->fixed[5]; }
inline const char *path_value() { return variable_value(&var_path()); }
inline const char *ifs_value() { return variable_value(&var_ifs()); }

void vars_init();
void vars_import_environment(char **env);
unsigned var_hash(const char *name);
bool names_equal(const char *a, const char *b);
bool is_valid_name(const char *text);
bool is_assignment_word(const char *text);
const char *end_of_name(const char *text);
Variable *var_find(const char *name);
const char *var_value(const char *name);
const char *var_value_for_builtin(const char *name);
void var_assign_text(char *text, int flags);
void var_assign(const char *name, const char *value, int flags);
int var_assign_guarded(const char *name, const char *value, int flags);
void var_assign_list(StringCell *list, int flags);
int var_remove(const char *name);
char **var_collect(int on, int off, int *count);
void var_print_sorted(const char *prefix, int on, int off);
void var_make_local(char **words);
void var_restore_locals();
void positional_replace(char **words);
void positional_release();
char **var_export_environment();
char **var_environment_with(StringCell *assigns);
char *quote_for_listing(const char *text);  // claimed on the arena
void on_path_changed(const char *value);
// The PATH of `command -p`: where the system's own programs are, whatever PATH says.
constexpr const char *DEFAULT_COMMAND_PATH = "/sbin:/usr/sbin:/bin:/usr/bin";
// For `command name ...`: the index of the name among argv, or 0 when the words ask
// for a description (-v, -V) or name no command; *default_path is set by -p.
int command_operand_index(char **argv, bool *default_path);

// ---------------------------------------------------------------------------
// Builtins.

constexpr unsigned BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2, BUILTIN_ASSIGN = 4;

using builtin_handler = int (*)(int argc, char **argv);
struct BuiltinCommand {
    const char *name;  // the first character is the flag digit
    builtin_handler handler;
};
constexpr int BUILTIN_COUNT = 40;
extern const BuiltinCommand builtin_table[BUILTIN_COUNT];
const BuiltinCommand *find_builtin(const char *name);
inline const char *builtin_name(const BuiltinCommand *b) { return b->name + 1; }
inline unsigned builtin_flags(const BuiltinCommand *b) { return (unsigned)(b->name[0] - '0'); }
int next_builtin_flag(const char *letters);
extern char *builtin_option_arg;

#define SHELL_BUILTINS(X)                                                                 \
    X(dot) X(colon) X(bg) X(break) X(cd) X(command) X(echo) X(eval) X(exec) X(exit) X(export)      \
    X(false) X(fg) X(getopts) X(hash) X(help) X(jobs) X(kill) X(local) X(printf) X(pwd)  \
    X(read) X(return) X(set) X(shift) X(test) X(times) X(trap) X(true) X(type)           \
    X(ulimit) X(umask) X(unset) X(wait)
#define DECLARE_BUILTIN(name) int builtin_##name(int argc, char **argv);
SHELL_BUILTINS(DECLARE_BUILTIN)
#undef DECLARE_BUILTIN

// ---------------------------------------------------------------------------
// Expansion.

constexpr int EXP_FULL = 0x1, EXP_TILDE = 0x2, EXP_ASSIGN = 0x4, EXP_REDIR = 0x8,
              EXP_CASE = 0x10, EXP_RECORD = 0x20, EXP_VALUE = 0x40, EXP_OPERAND = 0x80,
              EXP_OPERAND_QUOTED = 0x100;

struct StringList {
    StringCell *head;
    StringCell **tail;
};
inline void string_list_init(StringList *l) {
    l->head = nullptr;
    l->tail = &l->head;
}
void string_list_append(StringList *l, char *text);

void expand_word_to_fields(Node *word, StringList *list, int flags);
char *expand_word_text(Node *word, int flags);  // one field, claimed on the arena
// No assignment, error, substitution or other effect can come of expanding it.
bool word_expands_quietly(Node *word);
bool case_pattern_matches(Node *pattern, const char *subject);
char *glob_pattern_from(const char *text);      // escapes to backslashes, quote marks gone
char *remove_quoting(char *text);                // in place
extern StringCell *expanding_assignments;
extern char *current_search_path;

// ---------------------------------------------------------------------------
// Jobs: forking and waiting.

constexpr int FORK_FOREGROUND = 0, FORK_BACKGROUND = 1, FORK_NO_JOB_CONTROL = 2;
int job_create(int process_count);
int job_fork(int job, Node *node, int mode);  // job -1: a child that belongs to no job
int job_spawn(int job, Node *node, char **argv, const char *path, int start_index, char **env);
int job_wait(int job);
int job_reap_one(int nonblocking, int waited_job);
void reap_finished_children();
int describe_wait_status(char *buffer, int status, int signals_only);
// A forked child must not return into the parent's handlers: it exits instead.
[[noreturn]] void leave_child_after_exception();
#define ENTER_CHILD(jt)                                                     \
    do {                                                                    \
        if (sigsetjmp((jt).buf, 0)) leave_child_after_exception();          \
        install_handler(&(jt));                                             \
    } while (0)

// Evaluation flags.
constexpr int EV_EXIT = 1, EV_TESTED = 2;

// ---------------------------------------------------------------------------
// Redirections.

constexpr int REDIR_SAVE = 1, REDIR_TRACE = 2;
constexpr int DUP_TO_FILE = -4;  // a >& whose word named a file: acts as &>
constexpr int DUP_BAD_WORD = -5;  // a >& or <& whose word named no descriptor
void expand_redirection_words(Node *list);
void apply_redirections(Node *list, int flags);
int apply_redirections_guarded(Node *list, int flags);
void undo_redirection_level(int drop, int restore);
int duplicate_descriptor(int from, int to, bool exact);
bool input_uses_fd(int fd);
void ignore_signal_forever(int sig);
void signals_default_for_exec();

// ---------------------------------------------------------------------------
// Command search.

constexpr int CMD_UNKNOWN = -1, CMD_PROGRAM = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2;
constexpr int LOCATE_REPORT = 1, LOCATE_MUST_EXIST = 2, LOCATE_NO_FUNCTIONS = 4,
              LOCATE_OTHER_PATH = 8, LOCATE_PATH_BUILTIN = 0x20;

struct FunctionRecord {
    int use_count;
    Node *body;
};

struct CommandResult {
    int kind;
    int index;                       // program: PATH index, -1 for names with "/"
    const BuiltinCommand *builtin;
    FunctionRecord *function;
};

void locate_command(const char *name, CommandResult *result, int act, const char *path);
char *next_search_path(const char **cursor, const char *name);
extern const char *search_path_option;
void cmdtable_forget_programs_after_cd();
void cmdtable_remove_function(const char *name);
[[noreturn]] void exec_by_search(char **argv, const char *path, int start_index);
bool can_spawn_program();
int spawn_program(char **argv, const char *path, int start_index, char **env);  // -1: no child
FunctionRecord *cmdtable_set_function(const char *name, FunctionRecord *f);  // returns the old one

// Functions and the evaluator's entry points.
void install_function(const char *name, Node *body);
int call_function(FunctionRecord *f, int argc, char **argv, int flags);
void drop_function_use(FunctionRecord *f);
int call_builtin(const BuiltinCommand *b, int argc, char **argv);
extern int loop_nesting, jump_levels, call_nesting;

// Entry points shared across the parts.
void run_node(Node *n, int flags);
void terminal_control(int on);
int check_stopped_jobs();
void job_print_all(FILE *stream, int mode);
void apply_signal_mode(int sig);
void undo_all_redirections(int drop);
void loop_state_reset();
int edit_line(const char *prompt, char *buffer, int size);
void editor_set_search_path(const char *path);
extern int job_control_on;
