# EC2 and EBS: instances, optimizer advice, the EBS inventory, batch actions and usage reports.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/ec2_live_service.cpp
  brookvault/ec2_live_commands.cpp
  brookvault/ebs_service.cpp
  brookvault/ebs_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws)
