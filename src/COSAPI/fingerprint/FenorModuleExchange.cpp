/*
 * Per-step read time-outs of the Fenor module policy, and the fixed read length that only the
 * chunk reads of the chunked capture carry.
 */
#include "COSAPI/fingerprint/FenorModuleExchange.h"

#include "COSAPI/fingerprint/SModuleCommands.h"

uint64_t FenorModuleExchange::timeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::Image: return 60000;
    case ModuleStep::EnrollState:
    case ModuleStep::VerifyState: return 2000;
    default: return 0;
    }
}

void FenorModuleExchange::prepare(ModuleStep step, uint8_t command, Param* param) {
    // Other commands of the chunk step keep the zeroed block, with no read length.
    if (step == ModuleStep::Chunk && command == SModuleCmd::CMD_CHUNK) {
        param->m_hasReadLen = 1;
        param->m_readLen = kChunkReadLen;
    }
}
