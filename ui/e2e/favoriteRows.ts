// A favourites row as the AWS screens store it through fav_upsert.
export function favoriteRow(
  account: string,
  id: string,
  type: string,
  resourceId: string,
  name: string,
  data: Record<string, unknown>,
  at: number,
) {
  return {
    id,
    user_arn: `arn:aws:iam::${account}:user/e2e`,
    account_id: account,
    region: "eu-west-1",
    type,
    resource_id: resourceId,
    name,
    created_at: at,
    updated_at: at,
    data_version: 1,
    data: JSON.stringify(data),
  };
}
