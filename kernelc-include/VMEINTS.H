/* VMEINTS.H - VME interrupts, events, timers and bus control for Kernel C
   programs.

   An event record connected with Connect_Async_Event receives every
   occurrence of its source: the driver counts it and the entry is written
   into the event record's queue (the oldest entry gives way); while the
   program waits in Background_Processing its handler, if any, is called as
   handler(spec, flag) for each occurrence, at ABOVEVMEBUS, where nothing
   waits (console output that would wait fails, input reads as its end).
   Queues and event records are checked again before every entry, so that
   one freed or moved meanwhile is not written. */
#ifndef VMEINTS_H_INCLUDED
#define VMEINTS_H_INCLUDED 1

#ifndef NULL
#define NULL 0
#endif

/* event sources */
#define ASYNC_VME_INT_1 1
#define ASYNC_VME_INT_2 2
#define ASYNC_VME_INT_3 3
#define ASYNC_VME_INT_4 4
#define ASYNC_VME_INT_5 5
#define ASYNC_VME_INT_6 6
#define ASYNC_VME_INT_7 7
#define ASYNC_VME_INT_ACFAIL 8
#define ASYNC_VME_INT_PANEL_SWITCH 9
#define ASYNC_VME_INT_BUS_ERROR 10
#define ASYNC_VME_INT_SYSFAIL 11
#define ASYNC_VME_INT_SOFTWARE 12
#define ASYNC_VME_INT_ACKNOWLEDGE 13
#define ASYNC_VME_INT_LOCAL_BUS_ERROR 14
#define ASYNC_VME_INT_DMA_DONE 15
#define ASYNC_VME_INT_BUS_OWNED 16
#define ASYNC_TIMER_WAKEUP 17
#define ASYNC_VME_INT_MBOX0 18
#define ASYNC_VME_INT_MBOX1 19
#define ASYNC_VME_INT_MBOX2 20
#define ASYNC_VME_INT_MBOX3 21
#define ASYNC_VME_INT_LM0 22
#define ASYNC_VME_INT_LM1 23
#define ASYNC_VME_INT_LM2 24
#define ASYNC_VME_INT_LM3 25
#define ASYNC_HIGHEST_INT_LEVEL 25

/* end_flag: each occurrence ends the current Background_Processing */
#define EVENT_END_BKG_PROC 1

/* the priority levels ABOVETASKS and ABOVEVMEBUS */
#include <realtime.h>

struct async_event_entry {
  int event_count;        /* occurrences on this connection so far, this one included */
  int error_count;        /* of them with an error (a bus error during the acknowledge) */
  __int64 timestamp;      /* performance counter at the occurrence */
  void *spec;             /* the event record */
  int last_result;        /* status/ID, -1 after a bus error; the timer's value */
};

struct async_event_queue {
  int num_q_elements;
  struct async_event_entry *elements;
  struct async_event_entry *last_entry;  /* the most recently written entry */
  int next_index;
};

struct async_event_spec {
  int interrupt_event;    /* the source, 1..25 */
  int event_limit_2;      /* highest status/ID taken; timer: non-zero fires once */
  __int64 event_limit_1;  /* lowest status/ID taken; timer: the period in 100 ns */
  struct async_event_queue *queue;  /* or NULL */
  int user_info;
  void *handler;          /* void handler(struct async_event_spec *, int *flag), or NULL */
  int end_flag;           /* EVENT_END_BKG_PROC or 0 */
};

/* 0, or an NT status (STATUS_INVALID_PARAMETER 0xC000000D for an
   event record connected already or a source that is none). */
int Connect_Async_Event(struct async_event_spec *spec);
int Disconnect_Async_Event(struct async_event_spec *spec);

/* Waits while *flag is non-zero, running handlers; a program above 31
   waits at 31 and comes back at ABOVETASKS.  Returns 0, or BKG_INPUT when
   mask asks for it and console input is queued, BKG_READ when a console
   read is pending. */
#define BKG_INPUT 1
#define BKG_READ 2
int Background_Processing(int *flag, int mask);

/* interrupt generators */
struct interrupt_generator {
  int interrupt_event;    /* VME level 1..7 */
  int interrupt_info;     /* the status/ID to present; 256 or more: the bridge's own */
  int timeout;            /* how long it may stay unacknowledged, in 100 ns */
  int requests;           /* Async_Event_Generate calls */
  int completions;        /* generated interrupts that finished */
  int errors;             /* of them not acknowledged */
  void *handle;           /* set by Async_Event_Initialize, cleared by Async_Event_Release */
};

/* Answers of Async_Event_Generate, and of a generator's counts */
#define VME_INT_ACKED 0          /* finished at once: acknowledged */
#define VME_INT_ISSUED 1         /* raised; its finish shows in the counts */
#define VME_INT_PENDING 2        /* the generator's previous one has not finished */
#define VME_INT_IACK_TIMEOUT (-1)   /* withdrawn at its timeout */
#define VME_INT_NOT_ACCEPTED 254    /* the bridge did not raise it */

#define STATUS_NOT_SUPPORTED 0xC00000BB
int Async_Event_Initialize(struct interrupt_generator *gen);
int Async_Event_Generate(struct interrupt_generator *gen);
int Async_Event_Release(struct interrupt_generator *gen);
/* count (at most 5000) interrupts at level (1..7) with vector (outside
   0..255: the bridge's own), each waited for; 0 all acknowledged, -2 past
   10 seconds, else how many were left after one the bridge refused. */
int StressInterrupt(int count, int level, int vector);

/* the board's lamps: the queries fill *on, the results are NT statuses */
int fail_lamp_on(int *on);
int fail_lamp_set(int on);
int pass_lamp_on(int *on);
int pass_lamp_set(int on);

/* bus and bridge */
int vme_master_slave_bugcheck(void);
int vme_slave_active(void);
int QueryVMEBusErrors(void);
int vme_sent_interrupts_ack_count(int level);
int vme_sent_interrupts_error_count(int level);
int vme_pulse_sysfail(void);

struct s_vme_system_information {
  char vendor[30];
  char model[30];
  int revision;
  int pci_bus;
  int pci_slot;
  int pci_vendor;
  int pci_device;
  int devsel_timing;      /* 0 fast, 1 medium, 2 slow */
  char pci_abilities[100];
  char pci_class[100];
};
int vme_system_information(struct s_vme_system_information *p);
int vme_system_status(int p[2]);

#define SYSCON_QUERY 0
#define SYSCON_ON 1
#define SYSCON_OFF 2
int vme_system_controller(int v);     /* 1 controller, 0 not; 2 when unknown */
#define SYSARB_QUERY 0
#define SYSARB_Priority 1
#define SYSARB_RoundRobin 2
int SysArbMode(int v);                /* 1 round robin, 0 priority; 2 when unknown */
#define TIMEOUT_QUERY 0
#define TIMEOUT_SET 1
#define TIMEOUT_STEP_UP 2
#define TIMEOUT_STEP_DOWN 3
int BERR_Setting(int microseconds, int mode);  /* the timeout in force; 0 none or unknown */
int BARB_Setting(int microseconds, int mode);
#define PCI64_QUERY 0
#define PCI64_OFF 1
#define PCI64_ON 2
int PCI64_Setting(int v);
#define SYSRESET_QUERY 0
#define SYSRESET_TO_LOCAL 1
#define SYSRESET_IGNORE 2
int vme_localsysreset(int v);         /* -1 when unknown */
#define PANELSYSRESET_QUERY 0
#define PANELSYSRESET_SET 1
#define PANELSYSRESET_LOCAL 2
int vme_panelsysreset(int v);

/* The first lock raises the program to ABOVETASKS while it holds the bus;
   the answer is the lock nesting count (-1: the bus was not granted). */
#define VME_BUS_QUERY 0
#define VME_BUS_LOCK 1
#define VME_BUS_UNLOCK 2
int vme_bus_locking(int op);

/* One value of the driver's parameters.  write non-zero stores value (0,
   or -1 when refused: a program changes only the bus settings); a read
   answers the value, -1 when it is missing. */
int RegEditDWord(char *name, int value, int write);

#endif
