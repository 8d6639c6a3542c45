// Controller detection: one pass over the PCI records, in scan order.
#include "ctlr/controller_factory.h"

#include "ctlr/ctlr.h"
#include "hw/emm386.h"
#include "platform/platform.h"

namespace {

// The controllers made so far, newest first.
struct controller_node {
    controller_node* next;
    ctlr* controller;
};

struct made_list {
    controller_node* head = nullptr;
    int count = 0;

    made_list() = default;
    made_list(const made_list&) = delete;
    made_list& operator=(const made_list&) = delete;
    // Whatever is still on the list when it goes is deleted, newest first, so
    // that hooks on a shared line come off in the reverse of their order.
    ~made_list() {
        while (head) {
            controller_node* node = head;
            head = node->next;
            delete node->controller;
            delete node;
        }
    }
};

// Pushes a made controller (none is skipped) and always clears the slot.
void append_controller(made_list& list, ctlr*& slot) {
    ctlr* made = slot;
    slot = nullptr;
    if (!made) return;
    controller_node* node;
    try {
        node = new controller_node{list.head, made};
    } catch (...) {
        delete made;
        throw;
    }
    list.head = node;
    ++list.count;
}

// The list's controllers into an array in scan order; the list is emptied.
ctlr_list take_in_scan_order(made_list& list) {
    ctlr_list result = new ctlr*[list.count + 1];
    result[list.count] = nullptr;
    for (int i = list.count - 1; i >= 0; --i) {
        controller_node* node = list.head;
        result[i] = node->controller;
        list.head = node->next;
        delete node;
    }
    list.count = 0;
    return result;
}

constexpr u32 class_code_byte_shift = 24;  // byte 0Bh of the header's dword 2

ctlr* construct(const controller_makers& makers, const controller_choice& choice, int index,
                const pci_record* record) {
    if (choice.cls == controller_class::none) return nullptr;
    controller_maker maker = makers.by_class[static_cast<int>(choice.cls)];
    if (maker) return maker(index, choice.name, record, choice.ahci_quirks);
    // The class is not part of this build: the generic rule stands in.
    controller_maker generic = makers.by_class[static_cast<int>(controller_class::ctlr_ATA)];
    if (generic && is_pci_ide(*record)) return generic(index, generic_ata_name, record, 0);
    return nullptr;
}

// Frees the scanned records on every way out.
struct scanned_records {
    pci_record* records = nullptr;
    ~scanned_records() { delete[] records; }
};

}  // namespace

ctlr_list detect_controllers(pci_record* records, int skip_promise) {
    return detect_controllers(records, skip_promise, built_in_controller_makers());
}

ctlr_list detect_controllers(pci_record* records, int skip_promise, const controller_makers& makers) {
    const bool absent = emm386_absent();
    scanned_records scanned;
    if (!records) records = scanned.records = pci_scan();
    if (!records) return nullptr;

    made_list made;
    for (pci_record* record = records; record->vendor_id() != pci::vendor_none; ++record) {
        const controller_choice choice = choose_controller(*record, absent, skip_promise != 0);
        if (choice.clear_class_code) record->header[2] &= ~(0xFFu << class_code_byte_shift);
        if (choice.set_softrst) platform::set_env("SOFTRST", "NONE");
        ctlr* slot = construct(makers, choice, made.count, record);
        append_controller(made, slot);
    }
    return take_in_scan_order(made);
}

void release_controller_list(ctlr_list list) {
    if (!list) return;
    for (ctlr** c = list; *c; ++c) delete *c;
    delete[] list;
}
