/* The trainer's two built-in training signals, raw little-endian floats made
   by the signal generator at build time, linked in as read-only data. */
    .section .rodata.halvex_train_signals, "a"

    .balign 16
    .globl halvex_train_signal_101_begin
halvex_train_signal_101_begin:
    .incbin HALVEX_TRAIN_SIGNAL_101_FILE
    .globl halvex_train_signal_101_end
halvex_train_signal_101_end:

    .balign 16
    .globl halvex_train_signal_102_begin
halvex_train_signal_102_begin:
    .incbin HALVEX_TRAIN_SIGNAL_102_FILE
    .globl halvex_train_signal_102_end
halvex_train_signal_102_end:

    .section .note.GNU-stack, "", @progbits
