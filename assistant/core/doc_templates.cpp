#include "assistant/core/doc_templates.h"

#include "platform/text.h"

namespace tarnwick::assistant {

namespace {

constexpr std::array<DocTemplate, 10> kTemplates = {{
    {128, "MasterFormDoc", "C2WaySplitter", "CMasterEditView",
     "\nResource\nVME Access via file\nVME via file (*.vme)\n.vme\nHelmcraft_Master\nVME bus resource access\n"},
    {129, "MapMemDoc", "C2WayMapmemSplitter", "MapMemEditView",
     "\nMapVME\nVME Access via Mem Map\nVME via Array (*.vmm)\n.vmm\nHelmcraft_MapMem\nMapped VME bus resource "
     "access\n"},
    {150, "SlaveDoc", "C2WaySlaveSplitter", "SlaveEditView",
     "\nOfferVME\nOffer Mem to VME\nOffer to VME (*.vsl)\n.vsl\nHelmcraft_SlaveMem\nLocal resources offered to VME "
     "bus\n"},
    {151, "CIntProcDoc", "C3WayIntSplitter", "CProcIntEditView",
     "\nInterruptVME\nVME Processing, Interrupts\nVME Interrupts (*.c)\n.c\nHelmcraft_Interrupt\nProcess VME "
     "Interrupts\n"},
    {158, "CIntProcDoc", "C3WayIntSplitter", "CProcIntEditView",
     "\nIncludeVME\nVME Processing, Include\nVME Include (*.h)\n.h\nHelmcraft_Include\nKernel C processing support\n"},
    {174, "FileAsyncDoc", "C2WayAsyncSplitter", "FileAsyncEditView",
     "\nVMEISR\nVME Easy Interrupt Handler\nVME Event Handler (*.vmh)\n.vmh\nHelmcraft_Async\nEasy Asych VME Event "
     "Handler\n"},
    {181, "VMESetupDoc", "C2WaySetupSplitter", "VMESetupEditView",
     "\nVMESET\nVME Chassis Setup\nVME Chassis Setup(*.vsu)\n.vsu\nHelmcraft_Setup\nVME Chassis Setup\n"},
    {161, "TRNWLog_Doc", "CChildFrame", "TRNWLog_View",
     "\nTarnwickLog\nRead Tarnwick log\nTarnwick Log File (*.txt)\n.txt\nTRNWText\nVME Operations Log Document"},
    {166, "DummyDoc", "GenIntFrm", "GenIntForm",
     "\nGenIntVME\nGenIntVME\nGenerate VME Interruts(*.vmi)\n\nGenerate VMEt\nVME Interrupts"},
    {168, "DummyDoc", "MonAsyncFrame", "MonAsync",
     "\nMonIntVME\nMonIntVME\nMonitor VME Interrupts(*.mvm)\n\nMonitor VMEt\nMonitor VME Interrupts"},
}};

}  // namespace

std::string DocTemplate::field(std::size_t i) const {
    std::string_view s = strings;
    for (std::size_t k = 0; k < i; ++k) {
        const auto nl = s.find('\n');
        if (nl == std::string_view::npos) return {};
        s.remove_prefix(nl + 1);
    }
    return std::string(s.substr(0, s.find('\n')));
}

const std::array<DocTemplate, 10>& doc_templates() { return kTemplates; }

const DocTemplate* find_template(std::uint32_t resource) {
    for (const DocTemplate& t : kTemplates)
        if (t.resource == resource) return &t;
    return nullptr;
}

const DocTemplate* template_for_file(std::string_view file_name) {
    for (const DocTemplate& t : kTemplates) {
        const std::string ext = t.extension();
        if (!ext.empty() && file_name.size() > ext.size() &&
            platform::iequals(file_name.substr(file_name.size() - ext.size()), ext))
            return &t;
    }
    return nullptr;
}

}  // namespace tarnwick::assistant
