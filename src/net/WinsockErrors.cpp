/*
 * Maps Winsock error codes to display text through a fixed table searched from its start. A code
 * the table lacks gets a generic prefix followed by its decimal number, so every code yields some
 * text and nothing is thrown.
 */
#include "net/WinsockErrors.h"

namespace {

// One row of the table: the numeric code as the sockets report it, and the text returned for it,
// which begins with the error's symbolic name.
struct ErrorText {
  int32_t code;
  const char* text;
};

// Rows are in ascending code order and each code appears once, so the first match is the only
// match; the lookup itself does not rely on the order.
const ErrorText kErrorTexts[] = {
    {10004, "WSAEINTR 中止命令により中断しました"},
    {10009, "WSAEBADF ファイル番号が違います"},
    {10013, "WSAEACCES アクセスが拒否されました"},
    {10014, "WSAEFAULT アドレスが違います"},
    {10022, "WSAEINVAL パラメータが解釈できません"},
    {10024, "WSAEMFILE ファイルのオープン数が多すぎます"},
    {10035, "WSAEWOULDBLOCK 操作がブロックされます"},
    {10036, "WSAEINPROGRESS 操作が処理中です"},
    {10037, "WSAEALREADY すでに実行中です"},
    {10038, "WSAENOTSOCK ソケット以外でソケット操作がありました"},
    {10039, "WSAEDESTADDRREQ 宛先アドレスが設定されていません"},
    {10040, "WSAEMSGSIZE メッセージが長すぎます"},
    {10041, "WSAEPROTOTYPE プロトコル種類が不正です"},
    {10042, "WSAENOPROTOOPT プロトコルが使用できません"},
    {10043, "WSAEPROTONOSUPPORT プロトコルがサポートされていません"},
    {10044, "WSAESOCKTNOSUPPORT ソケットがサポートされていません"},
    {10045, "WSAEOPNOTSUPP 操作がソケットでサポートされていません"},
    {10046, "WSAEPFNOSUPPORT プロトコルファミリがサポートされていません"},
    {10047, "WSAEAFNOSUPPORT アドレスファミリがサポートされていません"},
    {10048, "WSAEADDRINUSE アドレスがすでに使用中です"},
    {10049, "WSAEADDRNOTAVAIL 設定されたアドレスを割り当てられません"},
    {10050, "WSAENETDOWN ネットワークダウンしています"},
    {10051, "WSAENETUNREACH ネットワークが到達できません"},
    {10052, "WSAENETRESET リセットされたのでネットワーク接続が落とされました"},
    {10053, "WSAECONNABORTED 接続中断要求により中断されました"},
    {10054, "WSAECONNRESET ピア側での接続がリセットされました"},
    {10055, "WSAENOBUFS バッファがありません"},
    {10056, "WSAEISCONN ソケットはすでに接続されています"},
    {10057, "WSAENOTCONN ソケットが接続されていません"},
    {10058, "WSAESHUTDOWN ソケットがすでに解放されているため送信できません"},
    {10059, "WSAETOOMANYREFS 参照が多すぎます"},
    {10060, "WSAETIMEDOUT 接続タイムアウトが発生しました"},
    {10061, "WSAECONNREFUSED 接続が拒否されました"},
    {10062, "WSAELOOP シンボリックリンクレベルが大きすぎます"},
    {10063, "WSAENAMETOOLONG ファイル名が長すぎます"},
    {10064, "WSAEHOSTDOWN ホストがダウンしています"},
    {10065, "WSAEHOSTUNREACH ホストへの到達経路が見つかりません"},
    {10066, "WSAENOTEMPTY ディレクトリが空ではありません"},
    {10067, "WSAEPROCLIM プロセス数が多すぎます"},
    {10068, "WSAEUSERS ユーザ数が多すぎます"},
    {10069, "WSAEDQUOT ディスク割り当てを超えました"},
    {10070, "WSAESTALE NFSファイルハンドルが失効しました"},
    {10071, "WSAEREMOTE パス中の遠隔レベルが過剰です"},
    {10091, "WSASYSNOTREADY アプリケーションがWinsock.DLLでサポートできません"},
    {10092, "WSAVERNOTSUPPORTED サーバーが対応していません"},
    {10093, "WSANOTINITIALISED Winsockが初期化されていません"},
    {11001, "WSAHOST_NOT_FOUND ホストが見つかりません"},
    {11002, "WSATRY_AGAIN もう1度試せば回復するかもしれません"},
    {11003, "WSANO_RECOVERY 回復できないエラーです"},
    {11004, "WSANO_DATA 見つかりません"},
};
// Fails the build when a row is added or dropped without the count here being changed too.
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == 50, "the table has 50 entries");

}  // namespace

// Linear search over the 50 rows, returning a copy of the matching text.
std::string WinSockErrorMessage(int32_t code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  // Example: code 12345 matches no row and returns the prefix followed by "12345"; zero and
  // negative codes also end up here.
  return "エラーコード: " + std::to_string(code);
}
