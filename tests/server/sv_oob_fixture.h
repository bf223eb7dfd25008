// The fixture of the server's operator and out-of-band tests: the server of
// ServerTest with the file system over a temporary folder, a reader of the
// server socket that hands out-of-band packets to the status, info, remote
// console and voice handlers the way the connectionless dispatcher does
// (first line tokenized in the server context; the dispatcher's reply limits
// are its own and not repeated here), a recorder of every print,
// and a fake master server on 127.0.0.1.
#pragma once

#include "database/fs.h"
#include "tests/server/sv_test_fixture.h"
#include "universal/cmd.h"
#include "universal/com_print.h"
#include "win32/sys_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Every print, whatever its destination (the remote console's redirect too).
inline std::string &OobTappedPrints()
{
    static std::string text;
    return text;
}

inline void OobPrintTap(PrintDestination, int, const char *text)
{
    OobTappedPrints() += text;
}

class ServerOobTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        EngineEnv_StartFileSystem();
        SV_ClearRconGates();
        SV_ClearBans();
        SV_ClearMasterAddress();
        OobTappedPrints().clear();
        Com_SetPrintTap(OobPrintTap);
    }
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        if (master >= 0)
            close(master);
        ServerTest::TearDown();
    }

    // One out-of-band packet as the dispatcher hands it on.
    static void DispatchOob(const NetAddress *from, MsgBuffer *msg)
    {
        msg->readPos = 0;
        msg->bitPos = 0;
        MSG_GetInt32(msg);
        char line[MAX_STRING_CHARS];
        I_strncpyz(line, sizeof(line), MSG_GetLine(msg));
        if (!Cmd_SvTokenize(line))
            return;
        const char *name = Cmd_SvArg(0);
        if (!I_CompareNoCase(name, "getstatus"))
            SVC_Status(from);
        else if (!I_CompareNoCase(name, "v"))
            SV_VoicePacket(from, msg);
        else if (!I_CompareNoCase(name, "getinfo"))
            SVC_Info(from);
        else if (!I_CompareNoCase(name, "rcon"))
            SVC_RemoteCommand(from, msg);
        Cmd_SvEndTokenizing();
    }

    // Every waiting datagram: out-of-band ones to the handlers, the rest to
    // the server's packet entry.
    static void ReadAll()
    {
        static uint8_t buffer[MAX_MSGLEN];
        NetAddress from;
        MsgBuffer msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        while (NET_GetPacket(&from, &msg))
        {
            if (NET_IsOutOfBand(msg.data, msg.length))
                DispatchOob(&from, &msg);
            else
                SV_HandlePacket(&from, &msg);
            MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        }
    }

    // Sends an out-of-band text from the client, lets the server answer and
    // returns the texts the client received.
    std::vector<std::string> Ask(TestClient *tc, const std::string &text)
    {
        tc->connectionless.clear();
        TestClient_SendConnectionless(tc, text.c_str());
        ReadAll();
        TestClient_Receive(tc, 50);
        return tc->connectionless;
    }

    // Opens the fake master: a UDP socket on 127.0.0.1 named by
    // "masterServerName".
    void OpenMaster()
    {
        master = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(master, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(master, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        getsockname(master, reinterpret_cast<sockaddr *>(&address), &length);
        masterPort = ntohs(address.sin_port);
        SetDvar("masterServerName", ("127.0.0.1:" + std::to_string(masterPort)).c_str());
    }

    // Texts the fake master received (without the four 0xFF bytes).
    std::vector<std::string> MasterReceived()
    {
        std::vector<std::string> texts;
        for (;;)
        {
            char data[16384];
            const ssize_t got = recv(master, data, sizeof(data), MSG_DONTWAIT);
            if (got < 4)
                break;
            texts.emplace_back(data + 4, static_cast<size_t>(got - 4));
        }
        return texts;
    }

    // Writes a file under the home path (the temporary folder).
    static void WriteFile(const std::string &name, const std::string &contents)
    {
        std::ofstream(name, std::ios::binary) << contents;
    }
    static std::string ReadFile(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs a server command line as the console does.
    static void Run(const char *line) { Cmd_RunCommandLine(0, line); }

    int master = -1;
    int masterPort = 0;
};
