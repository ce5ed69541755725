/*
 * Runs a private virtual speaker and plays numbered frames into it from a thread, noting when each
 * piece was handed over so that a time can be turned back into a frame number. The folder made by
 * Start holds the piece files, so the player must be joined before Stop removes it. m_piecesLock
 * guards the list shared by the player and PlayingAt.
 */
#include "SpeakerFeed.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ScriptsDir.h"
#include "support/FramePattern.h"

SpeakerFeed::SpeakerFeed() : m_daemon(ScriptsDir() + "/virtual-speaker.sh") {}

SpeakerFeed::~SpeakerFeed() {
    StopPlaying();
    Stop();
}

bool SpeakerFeed::Start(std::string& strError) {
    char szTemplate[] = "/tmp/velmorin-soak-XXXXXX";
    if (const char* szDir = mkdtemp(szTemplate)) m_strDir = szDir;
    // Still empty when mkdtemp failed.
    if (m_strDir.empty()) {
        strError = "cannot create a folder in /tmp";
        return false;
    }
    if (!m_daemon.Start(m_strDir, kRate, kChannels, "s16le")) {
        strError = "the PulseAudio virtual speaker did not start (" + m_daemon.Script() + ", log in " +
                   m_daemon.DaemonLogPath() + ")";
        return false;
    }
    // Replaces any value already set, so ALSA in this process opens the private speaker.
    setenv("ALSA_CONFIG_PATH", m_daemon.ConfigPath().c_str(), 1);
    return true;
}

void SpeakerFeed::StartPlaying() {
    // A second call while the thread is joinable does nothing, as assigning over a joinable
    // std::thread would terminate the process.
    if (!m_daemon.Running() || m_player.joinable()) return;
    m_bPlaying = true;
    m_player = std::thread([this] { PlayLoop(); });
}

void SpeakerFeed::StopPlaying() {
    m_bPlaying = false;
    if (m_player.joinable()) m_player.join();
}

void SpeakerFeed::Stop() {
    m_daemon.Stop();
    std::error_code error;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, error);
    m_strDir.clear();
}

void SpeakerFeed::PlayLoop() {
    constexpr uint32_t kPieceFrames = kRate * kPieceSeconds;
    for (uint32_t nPiece = 0; m_bPlaying; ++nPiece) {
        // Two files in turn: the next piece is written while nothing reads it.
        const std::string strFile = m_strDir + "/piece" + std::to_string(nPiece % 2) + ".raw";
        const std::string strPcm = MakeFrameCounterPcm(kPieceFrames, nPiece * kPieceFrames);
        {
            std::ofstream file(strFile, std::ios::binary | std::ios::trunc);
            file.write(strPcm.data(), static_cast<std::streamsize>(strPcm.size()));
            if (!file) return;
        }
        {
            std::lock_guard<std::mutex> lock(m_piecesLock);
            m_vecPieces.push_back(Piece{std::chrono::steady_clock::now(), nPiece * kPieceFrames + 1});
        }
        if (!m_daemon.Play(strFile, true)) return;
    }
}

uint32_t SpeakerFeed::PlayingAt(std::chrono::steady_clock::time_point at) const {
    std::lock_guard<std::mutex> lock(m_piecesLock);
    // Finds the first piece started after the given time; the one before it was playing.
    const auto after =
        std::upper_bound(m_vecPieces.begin(), m_vecPieces.end(), at,
                         [](std::chrono::steady_clock::time_point t, const Piece& piece) { return t < piece.started; });
    if (after == m_vecPieces.begin()) return 0;
    const Piece& piece = *(after - 1);
    // Capped at the piece's last frame, so a gap before the next piece cannot run into its
    // numbers. Two seconds into the second piece gives 220501 + 88200 = 308701.
    const double dFrames =
        std::min<double>(std::chrono::duration<double>(at - piece.started).count() * kRate, kRate * kPieceSeconds - 1);
    return piece.nFirst + static_cast<uint32_t>(dFrames);
}
