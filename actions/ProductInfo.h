#pragma once

// Where users reach the makers; shown in the about dialog.
namespace ProductInfo {
constexpr const char* HomePage = "https://kelvane.example.com/";
constexpr const char* Email = "support@kelvane.example.com";
constexpr const char* MessagingNumber = "10000000";
}
