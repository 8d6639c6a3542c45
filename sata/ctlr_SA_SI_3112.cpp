#include "sata/ctlr_SA_SI_3112.h"

using namespace sii_scr;

ctlr_SA_SI_3112::ctlr_SA_SI_3112(int index, const char* name, const pci_record* record)
    : ctlr_SA_AHCI(index, name, record, window_size) {
    channel_count = 2;
}

const char* ctlr_SA_SI_3112::class_name() const { return "Ctlr_SA_SI_3112"; }
int ctlr_SA_SI_3112::class_name_length() const { return 15; }
ctlr_SA_SI_3112* ctlr_SA_SI_3112::as_ctlr_SA_SI_3112() { return this; }

u32 ctlr_SA_SI_3112::read_sstatus(int p) { return read_scr(p, offset(SSTATUS, physical_port(p), false)); }
u32 ctlr_SA_SI_3112::read_serror(int p) { return read_scr(p, offset(SERROR, physical_port(p), false)); }
void ctlr_SA_SI_3112::write_serror(int p, u32 v) { write_scr(p, offset(SERROR, physical_port(p), false), v); }
u32 ctlr_SA_SI_3112::read_scontrol(int p) { return read_scr(p, offset(SCONTROL, physical_port(p), false)); }
void ctlr_SA_SI_3112::write_scontrol(int p, u32 v) { write_scr(p, offset(SCONTROL, physical_port(p), false), v); }

ctlr_SA_SI_3114::ctlr_SA_SI_3114(int index, const char* name, const pci_record* record)
    : ctlr_SA_AHCI(index, name, record, window_size) {}

const char* ctlr_SA_SI_3114::class_name() const { return "Ctlr_SA_SI_3112"; }
int ctlr_SA_SI_3114::class_name_length() const { return 15; }
ctlr_SA_SI_3114* ctlr_SA_SI_3114::as_ctlr_SA_SI_3114() { return this; }

u32 ctlr_SA_SI_3114::read_sstatus(int p) { return read_scr(p, offset(SSTATUS, physical_port(p), true)); }
u32 ctlr_SA_SI_3114::read_serror(int p) { return read_scr(p, offset(SERROR, physical_port(p), true)); }
void ctlr_SA_SI_3114::write_serror(int p, u32 v) { write_scr(p, offset(SERROR, physical_port(p), true), v); }
u32 ctlr_SA_SI_3114::read_scontrol(int p) { return read_scr(p, offset(SCONTROL, physical_port(p), true)); }
void ctlr_SA_SI_3114::write_scontrol(int p, u32 v) { write_scr(p, offset(SCONTROL, physical_port(p), true), v); }
