#pragma once
// The process-wide managed state every command body reaches through its Call. Built once at
// start-up, never replaced; each member documents its own lock.
#include <filesystem>

#include "brookvault/csv_service.hpp"
#include "brookvault/jsonl_service.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_section_watch_commands.hpp"
#include "brookvault/k8s_viewer_commands.hpp"
#include "brookvault/kv_store_service.hpp"
#include "brookvault/parquet_commands.hpp"
#include "brookvault/r2_service.hpp"
#include "brookvault/s3_service.hpp"
#include "brookvault/s3_upload.hpp"
#include "brookvault/secure_store.hpp"

namespace nebrix {

// Where the application keeps its files.
struct AppPaths {
  std::filesystem::path data_dir;    // $XDG_DATA_HOME/com.morvenly.nebrix
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/com.morvenly.nebrix
};

struct AppState {
  AppPaths paths;
  // In registration order.
  r2_service::R2State r2;
  secure_store::SecureStoreState secure_store;
  s3_service::S3State s3;
  s3_upload::S3UploadState s3_uploads;
  parquet_commands::ParquetState parquet_files;
  jsonl_service::JsonlState jsonl_files;
  csv_service::CsvState csv_files;
  k8s_viewer_commands::K8sViewerState k8s_viewer;
  k8s_client::ClientCache k8s_clients;
  k8s_logs_commands::LogSessions log_sessions;
  k8s_section_watch_commands::K8sSectionWatchState section_watch;
  kv_store_service::KvDb kv_db;  // opened by the setup hook before any call is delivered
};

}  // namespace nebrix
