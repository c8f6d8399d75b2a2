import { ref } from 'vue';

// The sign-in members of the shared state that the account spaces fill in.
// The access token is deliberately not one of them: reactive state is read
// by every view and by the developer tools, the token only by the code that
// talks to the server.

export function useSignInState() {
  return {
    userName: ref(''),
    accountId: ref(''),
    accountDatabaseUrl: ref(''),
    accountSpaceActive: ref(false),
    signingOut: ref(false),
    tokenChecked: ref(false),
  };
}
